// Project-level tracking: the project's badges, this week's top apps as a radar chart and its recent
// screenshots.
import { formatDuration as fd, formatShotTime } from '../format.js';
import { RADAR, radarPoints } from './stats.js';
import ShotPreview from '../screenshots/ShotPreview.jsx';

const polygon = (points) => points.map((p) => `${p.x.toFixed(2)},${p.y.toFixed(2)}`).join(' ');

function gridRing(axes, fraction) {
  return axes.map((a) => ({
    x: RADAR.center + (a.x - RADAR.center) * fraction,
    y: RADAR.center + (a.y - RADAR.center) * fraction,
  }));
}

function AppRadar({ breakdown, loading }) {
  const { axes, points, shape, apps } = radarPoints(breakdown, loading);
  const placeholder = apps.length === 0;
  return (
    <svg className={placeholder ? 'radar loading' : 'radar'} viewBox="0 0 100 100" width="240" height="240">
      {[1 / 3, 2 / 3, 1].map((f) => (
        <polygon key={f} className="radar-grid" points={polygon(gridRing(axes, f))} fill="none" />
      ))}
      {axes.map((a, i) => (
        <line key={i} className="radar-axis" x1={RADAR.center} y1={RADAR.center} x2={a.x} y2={a.y} />
      ))}
      <polygon className={placeholder ? 'radar-shape radar-skeleton' : 'radar-shape'} points={polygon(shape)} />
      {placeholder
        ? points.map((p, i) => <circle key={i} className="radar-skeleton-dot" cx={p.x} cy={p.y} r="1.6" />)
        : points.map((p, i) => (
            <g key={i} className="radar-point">
              <circle
                cx={p.x}
                cy={p.y}
                r="2"
                role="img"
                aria-label={`${p.name}: ${fd(p.seconds)}, ${p.share}% of this week's app time`}
              >
                <title>{`${p.name} · ${fd(p.seconds)} · ${p.share}% of the apps shown`}</title>
              </circle>
              <text x={p.label.x} y={p.label.y} className="radar-label" textAnchor="middle">
                <tspan x={p.label.x}>{p.name}</tspan>
                <tspan x={p.label.x} dy="4">
                  {fd(p.seconds)}
                </tspan>
              </text>
            </g>
          ))}
    </svg>
  );
}

export default function ProjectDetailPanel({ project, detail, timeZone }) {
  const { shots, breakdown, selectedShot, selectShot, loading, imageUrl, imageFailed } = detail;
  const badges = [];
  if (project?.requireStopNote === true) badges.push(['warning', 'Stop note required']);
  if (project?.budgetExhausted === true) badges.push(['bad', 'Budget spent']);
  if (project?.hasTasks === true && project?.canCreateTasks === true) badges.push(['neutral', 'You can add tasks here']);
  const apps = breakdown.apps ?? [];
  return (
    <section className="stat-panel block-project-detail project-detail fade-slide-up" aria-label="Project details">
      {badges.length > 0 && (
        <div className="project-badges">
          {badges.map(([tone, text]) => (
            <span key={text} className={`badge ${tone}`}>
              {text}
            </span>
          ))}
        </div>
      )}
      <h3 className="stat-title">This week's top apps</h3>
      {!loading && breakdown.appCount > apps.length && (
        <p className="stat-muted">
          Top {apps.length} of {breakdown.appCount} apps · {fd(breakdown.shownSeconds)} of {fd(breakdown.totalSeconds)}
        </p>
      )}
      {!loading && apps.length === 0 ? (
        <div className="radar-empty">
          <p>No app activity recorded for this project this week yet.</p>
          <p className="stat-muted">Apps appear here about a minute after tracking starts.</p>
        </div>
      ) : (
        <AppRadar breakdown={breakdown} loading={loading} />
      )}
      {(loading || shots.length > 0) && (
        <>
          <h3 className="stat-title">Recent screenshots</h3>
          {loading ? (
            <>
              <div className="shot-chips">
                {Array.from({ length: 12 }, (_, i) => (
                  <span key={i} className="skeleton shot-chip" />
                ))}
              </div>
              <div className="skeleton shot-preview" />
            </>
          ) : (
            <>
              <div className="shot-chips">
                {shots.slice(0, 12).map((shot) => {
                  const when = formatShotTime(shot.capturedAt, timeZone);
                  return (
                    <button
                      key={shot.id}
                      type="button"
                      className={shot.id === selectedShot ? 'shot-chip active' : 'shot-chip'}
                      title={when || 'Screenshot'}
                      onClick={() => selectShot(shot.id)}
                    >
                      {when || '—'}
                    </button>
                  );
                })}
              </div>
              <ShotPreview url={imageUrl} failed={imageFailed} alt="Screenshot from this project" />
            </>
          )}
        </>
      )}
    </section>
  );
}
