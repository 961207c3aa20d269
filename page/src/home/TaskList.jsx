import { useState } from 'react';
import Icon from '../app/Icon.jsx';
import ListFilter from './ListFilter.jsx';
import { FILTER_THRESHOLD, filterTasks, statusBadge } from './sidePanel.js';

/** Every task assigned to the member; a click selects one (and its project). */
export default function TaskList({ signedIn, tasks, loaded, failed, projectName, selectedTaskId, busy, sessionOpen, onSelect }) {
  const [filter, setFilter] = useState('');
  if (!signedIn) return null;
  if (!tasks.length) {
    if (!loaded) return <div className="side-block block-tasks skeleton list-skeleton" aria-hidden="true" />;
    return (
      <section className="side-block block-tasks fade-slide-up" aria-label="Your tasks">
        {failed ? (
          <p className="side-note warn">
            <Icon name="warn" />
            Couldn't load your tasks
          </p>
        ) : (
          <p className="side-note">
            <Icon name="info" />
            No tasks assigned to you. Pick a project that has tasks, or one you can track directly.
          </p>
        )}
      </section>
    );
  }
  const filtering = tasks.length > FILTER_THRESHOLD;
  const shown = filtering ? filterTasks(tasks, filter, projectName) : tasks;
  return (
    <section className="side-block block-tasks fade-slide-up" aria-label="Your tasks">
      <h3 className="side-heading">
        Your tasks
        <span className="side-count">{tasks.length}</span>
      </h3>
      {filtering && <ListFilter value={filter} onChange={setFilter} placeholder="Filter tasks…" label="Filter your tasks" />}
      {shown.length === 0 ? (
        <p className="side-empty">No task matches "{filter.trim()}"</p>
      ) : (
        <ul className="side-list">
          {shown.map((task) => {
            const badge = statusBadge(task.status);
            return (
              <li key={task.id} className={task.id === selectedTaskId ? 'task-row active' : 'task-row'} data-task-id={task.id}>
                <button type="button" className="row-main" disabled={busy || sessionOpen} onClick={() => onSelect(task)}>
                  <span className="row-line">
                    <span className="row-name">{task.title}</span>
                    <span className={`badge ${badge.tone}`}>{badge.label}</span>
                  </span>
                  {task.projectId && <span className="row-note">{projectName(task.projectId) ?? 'Unknown project'}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
