// What the workspace dialogs send and when they may send it.

export const PRIORITIES = Object.freeze([
  { value: 'low', label: 'Low' },
  { value: 'medium', label: 'Medium' },
  { value: 'high', label: 'High' },
  { value: 'urgent', label: 'Urgent' },
]);
export const DEFAULT_PRIORITY = 'medium';

/** The number typed, when there is one, it is finite and above 0; otherwise no estimate. */
export function estimateHours(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const hours = Number(trimmed);
  return Number.isFinite(hours) && hours > 0 ? hours : null;
}

const orNull = (text) => {
  const trimmed = String(text ?? '').trim();
  return trimmed === '' ? null : trimmed;
};

export function newTaskArgs(projectId, form) {
  return {
    projectId,
    title: String(form.title ?? '').trim(),
    estimateHours: estimateHours(form.estimate),
    description: orNull(form.description),
    priority: form.priority || DEFAULT_PRIORITY,
    dueDate: form.dueDate ? form.dueDate : null,
  };
}

/** Hours typed as a finite number above 0, else null. */
export function hoursValue(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const hours = Number(trimmed);
  return Number.isFinite(hours) && hours > 0 ? hours : null;
}

export const durationSeconds = (hours) => Math.round(hours * 3600);

export function canLogTime({ saving, projectId, date, hours }) {
  return !saving && Boolean(projectId) && Boolean(date) && hoursValue(hours) !== null;
}

export function timeEntryArgs(form) {
  return {
    memberId: form.memberId || '',
    projectId: form.projectId,
    taskId: null,
    date: form.date,
    durationSeconds: durationSeconds(hoursValue(form.hours)),
    description: String(form.description ?? '').trim(),
  };
}

/** Year-month-day texts compare in calendar order. */
export const endBeforeStart = (start, end) => Boolean(start) && Boolean(end) && end < start;

export function canRequestTimeOff({ sending, policyId, startDate, endDate }) {
  return !sending && Boolean(policyId) && Boolean(startDate) && Boolean(endDate) && !endBeforeStart(startDate, endDate);
}

/** The only policy when there is exactly one, so the member need not choose it. */
export function preselectedPolicy(timeOff) {
  return Array.isArray(timeOff) && timeOff.length === 1 ? String(timeOff[0]?.policyId ?? '') : '';
}
