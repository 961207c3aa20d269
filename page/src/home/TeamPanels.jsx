// The workspace's team and approvals in the side panel.
import { formatDuration } from '../format.js';

export function TeamPanel({ workspace }) {
  const team = workspace?.team;
  const members = Array.isArray(team?.members) ? team.members : [];
  if (!members.length) return null;
  const notStarted = Number(team.notStartedCount) || 0;
  return (
    <section className="side-block block-team fade-slide-up" aria-label="Your team">
      <h3 className="side-heading">
        Your team <span className="side-count">{members.length}</span>
      </h3>
      <p className="team-summary">
        <span className="status-dot live" />
        {team.trackingNowCount ?? 0} tracking
        {notStarted > 0 && <span className="warning"> {notStarted} not started</span>}
        <span className="muted"> {formatDuration(team.totalActiveSecondsToday)} today</span>
      </p>
      <ul className="side-list team-list">
        {members.map((m) => (
          <li key={m.memberId} className="team-row">
            <span className="row-name">{m.name}</span>
            <span className="row-note">
              {Number(m.activeSecondsToday) > 0 ? formatDuration(m.activeSecondsToday) : 'Nothing today'}
            </span>
            {m.trackingNow === true ? (
              <span className="badge good">Tracking</span>
            ) : (
              m.onBreak === true && <span className="badge warning">On a break</span>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ApprovalsPanel({ workspace, onOpenWebApp }) {
  const approvals = workspace?.approvals;
  const pulse = workspace?.pulse;
  if (!approvals && !pulse) return null;
  const pending = Number(approvals?.pendingCount) || 0;
  return (
    <section className="side-block block-approvals fade-slide-up" aria-label={pulse ? 'Organization' : 'Approvals'}>
      <h3 className="side-heading">{pulse ? 'Organization' : 'Approvals'}</h3>
      {approvals &&
        (pending > 0 ? (
          <button type="button" className="btn btn-secondary approvals-open" onClick={onOpenWebApp}>
            {pending} timesheet{pending === 1 ? '' : 's'} waiting on you
          </button>
        ) : (
          <p className="row-note">No timesheets waiting on you</p>
        ))}
      {pulse && (
        <ul className="pulse-list">
          <li>{pulse.trackingNowCount ?? 0} tracking</li>
          <li>{pulse.membersWorkedTodayCount ?? 0} worked today</li>
          <li>{formatDuration(pulse.totalActiveSecondsToday)} total</li>
        </ul>
      )}
    </section>
  );
}
