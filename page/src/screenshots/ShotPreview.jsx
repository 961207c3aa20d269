/**
 * The preview of the chosen screenshot: the image once it is here, a loading bar while it is on its way,
 * and a still note when it could not be had (nothing animates for an answer that will not come).
 */
export default function ShotPreview({ url, failed, alt, className = 'shot-preview' }) {
  if (url) return <img className={className} src={url} alt={alt} />;
  if (failed) {
    return (
      <div className={`${className} shot-missing`} role="img" aria-label="Screenshot unavailable">
        <span>This screenshot couldn't be loaded.</span>
      </div>
    );
  }
  return (
    <div className={`${className} shot-loading`} aria-label="Loading screenshot">
      <span className="loading-bar" />
    </div>
  );
}
