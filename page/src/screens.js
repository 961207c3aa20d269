// Which screen the page shows, and the session facts it is chosen from.

/** Tracking: the session reports "active", or the status line speaks of an active session. */
export function isTracking(session, linkStatus) {
  const sessionStatus = String(session?.status ?? '').toLowerCase();
  const statusLine = String(linkStatus?.status ?? '').toLowerCase();
  return sessionStatus === 'active' || statusLine.includes('active');
}

export function isSessionOpen(session, linkStatus, paused) {
  return isTracking(session, linkStatus) || Boolean(paused);
}

/**
 * First match wins: the monitoring notice, then the reconnect screen, then sign-in; anything else is the main
 * layout with the chosen view.
 */
export function chooseScreen({ signedIn, notice, connectionState, sessionOpen, view }) {
  if (signedIn && notice?.requiresAcknowledgement === true) return 'notice';
  const lost = connectionState === 'disconnected' || (connectionState === 'signedOut' && signedIn);
  if (lost && !sessionOpen && view === 'home') return 'reconnect';
  if (!signedIn && view === 'home') return 'signin';
  return 'main';
}

export const LIST_FAILURES_FOR_DISCONNECTED = 2;

/**
 * Whether both workspace lists have failed twice in a row while signed in: the service is then out of reach
 * whatever the host last said, and the page sets its own "disconnected" override.
 */
export function listsDown({ signedIn, projectsLoaded, tasksLoaded, projectFailures, taskFailures }) {
  return (
    signedIn &&
    projectsLoaded &&
    tasksLoaded &&
    projectFailures >= LIST_FAILURES_FOR_DISCONNECTED &&
    taskFailures >= LIST_FAILURES_FOR_DISCONNECTED
  );
}

/**
 * The connection state the screens go by. The override is set once when the lists go down and holds until a
 * reconnect succeeds or a refresh finds the host connected, which clear it together with the failure counts;
 * so a render never flips the screen on its own.
 */
export function effectiveConnectionState({ hostState, override }) {
  return override ? 'disconnected' : hostState;
}

/**
 * What the selection means for tracking: the selected project, whether it works without tasks, whether a
 * task must be chosen, whether a start tracks the project itself, and the tasks that belong to it. `running`
 * is the open session (null when none): one on a project without a task tracks the project, whatever the
 * lists say, since after a restart of the agent they may not have loaded yet.
 */
export function selectionFacts({ signedIn, projects, tasks, selectedProjectId, selectedTaskId, running = null }) {
  const selectedProject = (selectedProjectId && projects?.find((p) => p?.id === selectedProjectId)) || null;
  const projectWithoutTasks = selectedProject?.hasTasks === false;
  const taskRequired = !projectWithoutTasks && selectedProject?.requireTaskToTrack !== false;
  const runsProject = Boolean(running?.projectId) && !running?.taskId;
  const projectLevelTracking = runsProject || projectWithoutTasks || (!taskRequired && !selectedTaskId);
  const projectTasks =
    !signedIn || !selectedProject || projectWithoutTasks
      ? []
      : (tasks ?? []).filter((t) => t?.projectId === selectedProjectId);
  return { selectedProject, projectWithoutTasks, taskRequired, projectLevelTracking, projectTasks };
}

export const VIEW_TITLES = Object.freeze({ home: 'Orvane', settings: 'Settings', profile: 'Profile' });
