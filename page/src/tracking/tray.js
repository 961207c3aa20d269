import { formatDuration } from '../format.js';

/** The tray's status line: what is tracked and for how long, or "Not tracking". */
export function trayLabel({ sessionOpen, title, activeSeconds }) {
  if (!sessionOpen) return 'Not tracking';
  return `${title || 'Tracking'} — ${formatDuration(activeSeconds ?? 0)}`;
}

/** The project's name for project-level tracking, else the selected task's title; empty when none. */
export function trackingTitle({ projectLevelTracking, selectedProject, selectedTask }) {
  const title = projectLevelTracking ? selectedProject?.name : selectedTask?.title;
  return typeof title === 'string' ? title : '';
}
