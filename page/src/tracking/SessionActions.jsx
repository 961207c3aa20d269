import Icon from '../app/Icon.jsx';
import { allowanceText } from './useTracking.js';

/** The session buttons at the foot of the side panel, with the dashboard link and a fresh browser sign-in. */
export default function SessionActions({ agent, controls, onSignInAgain }) {
  // A limit of yesterday refuses nothing today.
  const { busy, paused, tracking, taskRequired, selectedTaskId, selectedProjectId } = agent;
  const taskTracking = agent.taskTrackingOfToday;
  const limited = taskTracking?.limitReached === true;
  let main;
  if (paused) {
    main = (
      <button type="button" className="btn btn-primary session-resume" disabled={busy} onClick={controls.resume}>
        Resume tracking
      </button>
    );
  } else if (tracking) {
    main = (
      <>
        <button type="button" className="btn btn-secondary session-pause" disabled={busy} onClick={controls.pause}>
          Pause
        </button>
        <button type="button" className="btn btn-danger session-stop" disabled={busy} onClick={controls.stopClick}>
          Stop
        </button>
      </>
    );
  } else {
    const cannot = (taskRequired && !selectedTaskId) || (!selectedProjectId && !taskRequired) || limited;
    main = (
      <button
        type="button"
        className="btn btn-primary session-start"
        disabled={busy || cannot}
        title={limited ? allowanceText(taskTracking) : undefined}
        onClick={controls.start}
      >
        Start tracking
      </button>
    );
  }
  return (
    <div className="session-actions block-session-buttons fade-slide-up">
      <div className="session-buttons">{main}</div>
      <button type="button" className="btn btn-secondary session-dashboard" onClick={controls.openDashboard}>
        <Icon name="external" />
        Open dashboard
      </button>
      <button type="button" className="btn btn-quiet session-relink" onClick={onSignInAgain}>
        Sign in again
      </button>
    </div>
  );
}
