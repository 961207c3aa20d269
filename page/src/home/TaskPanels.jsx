// The selected task's budget and its details.
import { Fragment } from 'react';
import { formatDuration as fd } from '../format.js';
import { useLiveValue } from '../tracking/counters.js';
import { DASH, knowsTaskToday, priorityBadge, taskFigures } from './stats.js';

const pct = (v) => `${Math.min(Math.max(v, 0), 100)}%`;

/**
 * The time worked on the task today, counting on while tracking; it alone of the panel follows the beat. Not
 * named by the record, it is the dash: a count from 0 would pass for the task's day.
 */
function TaskToday({ counters, known }) {
  const seconds = useLiveValue(counters, 'taskToday');
  const text = known ? fd(seconds) : DASH;
  // A new text node per value: WebKitGTK redraws an edited text node for many frames, a new one once.
  return (
    <span className="stat-muted task-today">
      <Fragment key={text}>{text}</Fragment> today
    </span>
  );
}

/**
 * The task's budget from its time tracking. Without a record (its reads failed, or the service keeps none for
 * the task yet) the panel shows its empty form, the dashes, never a budget of 0 s.
 */
export function TaskBudgetPanel({ taskTracking: answer, counters, taskDetail, loading }) {
  if (loading) return <div className="skeleton stat-panel task-budget-skeleton" aria-hidden="true" />;
  const taskTracking = answer ?? {};
  const t = taskFigures(taskTracking);
  const priority = taskDetail ? priorityBadge(taskDetail.priority) : null;
  const progress = taskTracking.progressPercent;
  let budget = null;
  if (answer != null) budget = t.estimate > 0 ? `of ${fd(t.estimate)} budget` : 'no estimate set';
  return (
    <section className="stat-panel block-task-budget task-budget fade-slide-up" aria-label="This task">
      <h3 className="stat-title">
        This task
        <span className="stat-title-end">
          {taskTracking.sharedBudget === true && <span className="stat-hint">shared across the team</span>}
          {priority && <span className={`badge ${priority.tone}`}>{priority.label}</span>}
        </span>
      </h3>
      <div className="task-budget-row">
        <b>{answer != null ? fd(taskTracking.activeSeconds) : DASH}</b>
        {budget && <span className="stat-muted">{budget}</span>}
        <TaskToday counters={counters} known={knowsTaskToday(answer)} />
      </div>
      {t.estimate > 0 && (
        <>
          <div className="task-track">
            <span className="task-zone regular" style={{ width: pct(t.regularPercent) }} />
            {t.overtimePercent > 0 && (
              <span
                className="task-zone overtime"
                style={{ left: pct(t.regularPercent), width: pct(t.overtimePercent) }}
              />
            )}
            <span className={t.intoOvertime ? 'task-worked overtime' : 'task-worked'} style={{ width: pct(t.workedPercent) }} />
          </div>
          <div className="task-foot">
            <span className="stat-muted">{t.schedule}</span>
            <span>
              {t.intoOvertime && 'into overtime · '}
              {t.remaining} left
            </span>
          </div>
        </>
      )}
      {typeof progress === 'number' && (
        <div className="task-progress">
          <span>
            Progress <b>{Math.round(progress)}%</b>
          </span>
          <div className="capacity slim">
            <span className="capacity-fill" style={{ width: pct(progress) }} />
          </div>
        </div>
      )}
    </section>
  );
}

export function TaskDetailPanel({ detail, loading }) {
  if (loading) return <div className="skeleton stat-panel task-detail-skeleton" aria-hidden="true" />;
  if (!detail) return null;
  const subtasks = Array.isArray(detail.subtasks) ? detail.subtasks : [];
  if (!detail.description && !subtasks.length && !detail.dueDate) return null;
  const done = subtasks.filter((s) => s?.completed === true).length;
  return (
    <section className="stat-panel block-task-detail task-detail fade-slide-up" aria-label="Task details">
      <h3 className="stat-title">
        This task {subtasks.length > 0 && <span className="stat-hint">{`${done}/${subtasks.length} done`}</span>}
        {detail.dueDate && <span className="badge warning">Due {detail.dueDate}</span>}
      </h3>
      {detail.description && <p className="task-description">{detail.description}</p>}
      {subtasks.length > 0 && (
        <ul className="subtask-list">
          {subtasks.map((s, i) => (
            <li key={s?.id ?? i} className={s?.completed === true ? 'subtask done' : 'subtask'}>
              <span className="subtask-box">{s?.completed === true ? '✓' : ''}</span>
              <span className="subtask-title">{s?.title}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
