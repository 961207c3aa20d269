import Icon from './Icon.jsx';

/** The header of a view opened from home: "Back" returns there. */
export default function BackHeader({ title, onBack }) {
  return (
    <div className="back-header">
      <button type="button" className="btn btn-secondary back-btn" onClick={onBack}>
        <Icon name="chevron" className="flip" />
        Back
      </button>
      <h1 className="back-title">{title}</h1>
    </div>
  );
}
