// Workspace records shared by the home view's tests, as the host's commands answer them.

export const SIGNED_IN = { signedIn: true, statusText: 'Signed in — waiting for timer' };

export const project = (id, name, extra = {}) => ({
  id,
  name,
  projectType: 'normal',
  hasTasks: true,
  requireTaskToTrack: true,
  requireStopNote: false,
  budgetExhausted: false,
  budgetSpentPercent: null,
  canCreateTasks: false,
  ...extra,
});
