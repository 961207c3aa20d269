import { Fragment } from 'react';
import { formatClock } from '../format.js';
import { useLiveValue } from './counters.js';

/**
 * The running time: in mode "day" the counter `dayCounter` names (today's time on the task, or the session's
 * own for project-level tracking and until the task's today is known), in mode "task" the whole task's. `children` sit at its end.
 */
export default function SessionClock({ counters, mode, dayCounter, tracking, paused, canToggle, busy, onToggle, children }) {
  const taskMode = mode === 'task';
  const seconds = useLiveValue(counters, taskMode ? 'task' : dayCounter);
  let label = tracking ? 'Elapsed · Tracking' : paused ? 'On a break' : 'Not tracking';
  if (taskMode) label += ' · whole task';
  const toggleText = taskMode ? "Switch to today's time" : 'Switch to whole-task time';
  return (
    <section className="session-clock fade-slide-up" aria-label="Session clock">
      <div className="session-clock-main">
        {/* Keyed by the second, so that each tick replaces the text node: WebKitGTK goes on redrawing for some
            twenty frames after a text node is edited in place (React's way of changing a text), and draws a
            new node once. */}
        <span className="clock session-time" data-seconds={seconds}>
          <Fragment key={seconds}>{formatClock(seconds)}</Fragment>
        </span>
        <span className="session-label">{label}</span>
      </div>
      {canToggle && (
        <button
          type="button"
          className="btn btn-secondary clock-toggle"
          title={toggleText}
          aria-label={toggleText}
          aria-pressed={taskMode}
          disabled={busy}
          onClick={onToggle}
        >
          {taskMode ? 'Today' : 'Whole task'}
        </button>
      )}
      {children}
    </section>
  );
}
