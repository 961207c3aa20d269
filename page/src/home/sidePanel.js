// What the side panel shows of the projects and tasks: their order, progress, counts, badges and filters, and
// the selection rules that decide what a click may change.

export const FILTER_THRESHOLD = 6;

const recentOf = (summary) => (Array.isArray(summary?.recentProjects) ? summary.recentProjects : []);

/**
 * Projects in the order of the dashboard's recent projects; projects not among them come after all others.
 * Ties (and the projects after) go by name in locale order.
 */
export function orderProjects(projects, summary) {
  const position = new Map();
  recentOf(summary).forEach((entry, index) => {
    if (typeof entry?.id === 'string' && !position.has(entry.id)) position.set(entry.id, index);
  });
  const rank = (p) => (position.has(p.id) ? position.get(p.id) : Number.POSITIVE_INFINITY);
  return [...(projects ?? [])].sort((a, b) => {
    const ra = rank(a);
    const rb = rank(b);
    if (ra !== rb) return ra < rb ? -1 : 1;
    return String(a.name ?? '').localeCompare(String(b.name ?? ''));
  });
}

/** Per project id: `progress` and `memberCount` from the dashboard, the project's own budget share winning. */
export function projectFigures(projects, summary, tasks) {
  const recent = new Map();
  for (const entry of recentOf(summary)) {
    if (typeof entry?.id === 'string' && !recent.has(entry.id)) recent.set(entry.id, entry);
  }
  const openTasks = new Map();
  for (const task of tasks ?? []) {
    if (task?.projectId) openTasks.set(task.projectId, (openTasks.get(task.projectId) ?? 0) + 1);
  }
  const figures = new Map();
  for (const project of projects ?? []) {
    const entry = recent.get(project.id);
    const spent = project.budgetSpentPercent;
    const progress = typeof spent === 'number' ? spent : typeof entry?.progress === 'number' ? entry.progress : null;
    figures.set(project.id, {
      progress,
      memberCount: typeof entry?.memberCount === 'number' ? entry.memberCount : null,
      openTasks: openTasks.get(project.id) ?? 0,
    });
  }
  return figures;
}

export const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

/** The badge of a task's status: its tone and its label. */
export function statusBadge(status) {
  const text = String(status ?? '');
  const lower = text.toLowerCase();
  let tone = 'neutral';
  if (['block', 'hold', 'stuck', 'overdue'].some((w) => lower.includes(w))) tone = 'warning';
  else if (['progress', 'active', 'review'].some((w) => lower.includes(w))) tone = 'good';
  const words = text
    .trim()
    .replace(/[_-]+/g, ' ')
    .split(' ')
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1));
  return { tone, label: words.length ? words.join(' ') : 'Open' };
}

export const filterText = (text) => String(text ?? '').trim().toLowerCase();

export function filterProjects(projects, text) {
  const wanted = filterText(text);
  if (!wanted) return projects;
  return projects.filter((p) => String(p.name ?? '').toLowerCase().includes(wanted));
}

export function filterTasks(tasks, text, projectName) {
  const wanted = filterText(text);
  if (!wanted) return tasks;
  return tasks.filter(
    (t) =>
      String(t.title ?? '').toLowerCase().includes(wanted) ||
      String(projectName(t.projectId) ?? '').toLowerCase().includes(wanted),
  );
}

/** The week's active and idle seconds, summed over the days of the dashboard. */
export function weekTotals(summary) {
  const days = Array.isArray(summary?.weeklyActivity) ? summary.weeklyActivity : [];
  const sum = (key) => days.reduce((total, day) => total + (Number(day?.[key]) || 0), 0) * 3600;
  return { activeSeconds: sum('activeHours'), idleSeconds: sum('idleHours') };
}

// ---- selection --------------------------------------------------------------------------------------------

/** The project a click selects, or null when the click changes nothing. */
export function projectToSelect({ busy, sessionOpen, selectedProjectId }, project) {
  if (busy || sessionOpen || !project || project.budgetExhausted === true) return null;
  if (project.id === selectedProjectId) return null;
  return project.id;
}

/**
 * What a task click selects: the task's project first when it differs from the selected one, then the task;
 * null when the click changes nothing.
 */
export function taskToSelect({ busy, sessionOpen, selectedProjectId }, task) {
  if (busy || sessionOpen || !task) return null;
  const projectId = task.projectId && task.projectId !== selectedProjectId ? task.projectId : null;
  return { projectId, taskId: task.id };
}

/** The selected task once the tasks of the project are known again: kept only while it is among them. */
export function keptTaskSelection(selectedTaskId, projectTasks) {
  if (!selectedTaskId) return '';
  return (projectTasks ?? []).some((t) => t?.id === selectedTaskId) ? selectedTaskId : '';
}
