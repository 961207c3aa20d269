// Everything the page shows, held in memory and rebuilt from the host: the shared session and sign-in state
// (refreshed on start, on host events, on focus and every 5 s), the workspace data (polled while a view that
// shows it is open) and the reactions to the host's page events.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  HOST_EVENTS,
  InvokeTimeoutError,
  LIST_TIMEOUT_MS,
  invokeList,
  invokeWithTimeout,
  onHostEvent,
} from '../bridge.js';
import { effectiveConnectionState, isSessionOpen, isTracking, listsDown, selectionFacts } from '../screens.js';
import { isValidTheme } from '../theme.js';
import { toast } from '../toast/toast.js';
import { createListLoad, createOnce, unlessEqual, usePolling } from './polling.js';
import { createLastFigures } from './lastFigures.js';
import { createLandedCount, landedState, withStatusLine } from './landed.js';
import { createDayClock, ofDay, useDayStart } from './memberDay.js';
import { clockTimeZone } from '../home/headerClock.js';

export const REFRESH_INTERVAL_MS = 5000;

// Poll intervals of the workspace data.
export const POLL_MS = Object.freeze({
  taskTracking: 5000,
  memberLimits: 5000,
  projectBudget: 5000,
  projects: 30000,
  tasks: 30000,
  dashboard: 60000,
  workspace: 60000,
});

const ignore = () => {};

const NO_TASK_TRACKING = Object.freeze({ taskId: '', value: null });
// A project's figures with the project they were asked for (null: none asked yet). The member limits carry
// the project's own activity and allowance, so an answer for one project is no answer for another.
const NO_PROJECT_ANSWER = Object.freeze({ projectId: null, value: null });

/**
 * The figures of the member's day in a record of member limits or of a task's time tracking: none of them
 * can be above the time since the day's midnight.
 */
export function daySeconds(record) {
  const activity = record?.todayActivity;
  const activitySeconds = activity ? (Number(activity.activeSeconds) || 0) + (Number(activity.idleSeconds) || 0) : null;
  return [record?.workedTodaySeconds, record?.workedTodayOnTaskSeconds, activitySeconds];
}

/** Which loaders an "ov-live-changed" message asks for. */
export function liveReloads(message, selectedTaskId) {
  if (message === null || typeof message !== 'object' || Array.isArray(message)) return [];
  const aboutSelectedTask = typeof message.id === 'string' && message.id !== '' && message.id === selectedTaskId;
  if (message.type === 'changed' && message.resource === 'tasks') {
    return aboutSelectedTask ? ['tasks', 'taskTracking'] : ['tasks'];
  }
  if (message.type === 'changed' && message.resource === 'task-assignments') {
    return aboutSelectedTask ? ['tasks', 'memberLimits', 'taskTracking'] : ['tasks', 'memberLimits'];
  }
  if (message.type === 'scope-changed') {
    if (message.reason === 'role') return ['memberProfile'];
    if (message.reason === 'project-access') return ['projects'];
    return ['memberLimits', 'projectBudget'];
  }
  return [];
}

/** The selection after a projects load: kept only while the project is listed and has budget left. */
export function keptProjectSelection(selectedProjectId, projects) {
  if (!selectedProjectId || !Array.isArray(projects)) return '';
  const project = projects.find((p) => p?.id === selectedProjectId);
  return project && project.budgetExhausted !== true ? selectedProjectId : '';
}

export function useAgentState() {
  const [profile, setProfile] = useState(null);
  const [linkStatus, setLinkStatus] = useState(null);
  const [session, setSession] = useState(null);
  const [hostConnectionState, setConnectionState] = useState('connected');
  const [notice, setNotice] = useState(null);
  const [paused, setPaused] = useState(false);
  const [loading, setLoading] = useState(true);
  const [versionText, setVersionText] = useState('');
  const [theme, setTheme] = useState('system');
  const [preferredTimeZone, setPreferredTimeZone] = useState('');
  const [view, setView] = useState('home');

  const [projects, setProjects] = useState([]);
  const [projectFailures, setProjectFailures] = useState(0);
  const [projectsLoaded, setProjectsLoaded] = useState(false);
  const [tasks, setTasks] = useState([]);
  const [taskFailures, setTaskFailures] = useState(0);
  const [tasksLoaded, setTasksLoaded] = useState(false);
  const [dashboard, setDashboard] = useState(null);
  const [dashboardLoaded, setDashboardLoaded] = useState(false);
  const [workspace, setWorkspace] = useState(null);
  const [memberLimitsAnswer, setMemberLimitsAnswer] = useState(NO_PROJECT_ANSWER);
  const [projectBudgetAnswer, setProjectBudgetAnswer] = useState(NO_PROJECT_ANSWER);
  const [memberProfile, setMemberProfile] = useState(null);
  // The task time tracking answer with the task it was asked for: null is an answer too, and an answer for
  // another task is no answer for the selected one.
  const [taskTrackingAnswer, setTaskTrackingAnswer] = useState(NO_TASK_TRACKING);
  const [taskDetail, setTaskDetail] = useState(null);
  const [taskDetailLoading, setTaskDetailLoading] = useState(false);
  const [selectedProjectId, setSelectedProjectId] = useState('');
  const [selectedTaskId, setSelectedTaskId] = useState('');

  // Shared by the sign-in screen and the tracking controls.
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState('');
  const [refreshing, setRefreshing] = useState(false);

  // The facts loaders need at the moment they run. An action handler that reloads right after refreshAll
  // would otherwise see the values of the render it started in (signed out, just before a sign-in).
  const facts = useRef({ signedIn: false, selectedProjectId: '', selectedTaskId: '', tasks: [], session: null });
  // Counts the changes that make a member profile read in flight stale: another member, a zone accepted.
  const memberProfileEpoch = useRef(0);
  const signedInMember = useRef(null);

  // The page's own "disconnected" while both lists are down. The host's own state speaks of the sign-in, not
  // of the service's reach, so it says "connected" through an outage: the override is set once and holds
  // until a list load succeeds again or a reconnect succeeds, both of which clear it with the failure counts.
  const [connectionOverride, setConnectionOverride] = useState(false);
  const overrideSet = useRef(false);
  const clearOverride = useRef(ignore);
  const clearConnectionOverride = useCallback(() => clearOverride.current(), []);

  const selectProject = useCallback((id) => {
    facts.current.selectedProjectId = id || '';
    setSelectedProjectId(id || '');
  }, []);
  const selectTask = useCallback((id) => {
    facts.current.selectedTaskId = id || '';
    setSelectedTaskId(id || '');
  }, []);

  // The session the host reports selects its task, and its project with it when that is known (the
  // session's own, else the listed task's): after a restart the page then shows what is running.
  const selectRunning = useCallback(
    (running) => {
      facts.current.session = running;
      if (!running || String(running.status ?? '').toLowerCase() === 'stopped') return;
      const taskProject = running.taskId ? facts.current.tasks.find((t) => t?.id === running.taskId)?.projectId : '';
      const projectId = running.projectId || taskProject;
      if (projectId) selectProject(projectId);
      if (running.taskId) selectTask(running.taskId);
    },
    [selectProject, selectTask],
  );

  const landedCount = useMemo(() => createLandedCount(), []);

  // A member's action landed (the page's own, the tray's or a shortcut's): the page takes the state it left at
  // once, and no read asked before it takes that state back.
  const takeLanded = useCallback(
    (news) => {
      const landed = landedState(news);
      if (!landed) return;
      landedCount.took();
      setPaused(landed.paused);
      if (landed.session) {
        setSession(unlessEqual(landed.session));
        selectRunning(landed.session);
      }
      if (landed.status !== null) setLinkStatus((known) => withStatusLine(known, landed.status));
    },
    [landedCount, selectRunning],
  );

  // Resolves whether the host answered the session: a page waiting for a session to settle reads again until it
  // has. An action that landed meanwhile told the page the session already.
  const refreshAll = useCallback(async () => {
    const unchanged = landedCount.asked();
    const [profileR, linkR, sessionR, connectionR, noticeR, pausedR] = await Promise.allSettled([
      invokeWithTimeout('get_profile'),
      invokeWithTimeout('get_link_status'),
      invokeWithTimeout('get_session'),
      invokeWithTimeout('get_connection_state'),
      invokeWithTimeout('get_monitoring_notice'),
      invokeWithTimeout('is_session_paused'),
    ]);
    if (profileR.status === 'rejected') throw profileR.reason;
    if (linkR.status === 'rejected') throw linkR.reason;
    facts.current.signedIn = profileR.value?.signedIn === true;
    const member = facts.current.signedIn ? String(profileR.value?.email ?? '') : null;
    if (member !== signedInMember.current) {
      signedInMember.current = member;
      memberProfileEpoch.current += 1; // reads in flight were asked for someone else
    }
    const fresh = unchanged();
    setProfile(unlessEqual(profileR.value));
    if (fresh) setLinkStatus(unlessEqual(linkR.value));
    // A state the host could not tell is no news: the last one stands (the connection, the pause).
    if (connectionR.status === 'fulfilled') setConnectionState(connectionR.value);
    // Signed out, the lists start counting afresh and the override has nothing left to stand for.
    if (!facts.current.signedIn) clearOverride.current();
    if (fresh && pausedR.status === 'fulfilled') setPaused(pausedR.value === true);
    if (fresh && sessionR.status === 'fulfilled' && sessionR.value != null) {
      setSession(unlessEqual(sessionR.value));
      selectRunning(sessionR.value);
    }
    if (noticeR.status === 'fulfilled') setNotice(unlessEqual(noticeR.value ?? null));
    setLoading(false);
    return !fresh || (sessionR.status === 'fulfilled' && sessionR.value != null);
  }, [selectRunning, landedCount]);

  const refreshOnce = useMemo(() => createOnce(refreshAll), [refreshAll]);

  const signedIn = profile?.signedIn === true;

  // ---- workspace loaders ----------------------------------------------------------------------------------

  const projectList = useMemo(
    () =>
      createListLoad({
        signedIn: () => facts.current.signedIn,
        fetch: () => invokeList('list_projects'),
        report: ({ items, failures, loaded, signedOut }) => {
          if (items !== undefined) setProjects(unlessEqual(Array.isArray(items) ? items : []));
          setProjectFailures(failures);
          if (loaded) setProjectsLoaded(true);
          if (signedOut) selectProject('');
          else if (items !== undefined) {
            selectProject(keptProjectSelection(facts.current.selectedProjectId, items));
            clearOverride.current(); // the service answered
          }
        },
      }),
    [selectProject],
  );
  const taskList = useMemo(
    () =>
      createListLoad({
        signedIn: () => facts.current.signedIn,
        fetch: () => invokeList('list_tasks', { projectId: null }),
        report: ({ items, failures, loaded, signedOut }) => {
          if (items !== undefined) {
            facts.current.tasks = Array.isArray(items) ? items : [];
            setTasks(unlessEqual(facts.current.tasks));
            // A running task whose project was not known at the last refresh is now.
            selectRunning(facts.current.session);
          }
          setTaskFailures(failures);
          if (loaded) setTasksLoaded(true);
          if (items !== undefined && !signedOut) clearOverride.current(); // the service answered
        },
      }),
    [selectRunning],
  );
  useEffect(() => () => projectList.dispose(), [projectList]);
  useEffect(() => () => taskList.dispose(), [taskList]);

  clearOverride.current = () => {
    if (!overrideSet.current) return;
    overrideSet.current = false;
    projectList.reset();
    taskList.reset();
    setProjectFailures(0);
    setTaskFailures(0);
    setConnectionOverride(false);
  };
  const down = listsDown({ signedIn, projectsLoaded, tasksLoaded, projectFailures, taskFailures });
  useEffect(() => {
    if (down && !overrideSet.current) {
      overrideSet.current = true;
      setConnectionOverride(true);
    }
  }, [down]);

  // The member profile holds the member's zone and e-mail; one that could not be read (an agent started before
  // the network was up) is asked for again with each projects load until it is there. The host answers null
  // when the service can't answer: like a refused call, that keeps the profile the page has. A read belongs to
  // the member and the zone it was asked under: one asked before a sign-in changed or before the service
  // accepted a new zone is dropped when it lands, so that neither the last member's profile nor the old zone
  // comes back with it.
  const memberProfileAsked = useRef(0);
  const memberProfileMissing = useRef(true);
  memberProfileMissing.current = memberProfile == null;
  const loadMemberProfile = useCallback(async () => {
    if (!signedIn) {
      setMemberProfile(null);
      return;
    }
    memberProfileAsked.current += 1;
    const epoch = memberProfileEpoch.current;
    try {
      await invokeWithTimeout('get_member_profile').then((value) => {
        if (value != null && epoch === memberProfileEpoch.current) setMemberProfile(unlessEqual(value));
      }, ignore);
    } finally {
      memberProfileAsked.current -= 1;
    }
  }, [signedIn]);

  /** The zone the service accepted is the member's from now on, whatever a later read of the profile does. */
  const zoneAccepted = useCallback((zone) => {
    memberProfileEpoch.current += 1;
    setPreferredTimeZone(zone);
    setMemberProfile((known) => (known ? { ...known, timezone: zone } : known));
  }, []);

  // `signedIn` is named so that the polls start afresh when it changes; the loads read the current value.
  const loadProjects = useCallback(async () => {
    await projectList.load();
    if (facts.current.signedIn && memberProfileMissing.current && memberProfileAsked.current === 0) loadMemberProfile();
  }, [projectList, signedIn, loadMemberProfile]);
  const loadTasks = useCallback(() => taskList.load(), [taskList, signedIn]);

  const loadDashboard = useCallback(async () => {
    if (!signedIn) {
      setDashboard(null);
      setDashboardLoaded(false);
      return;
    }
    try {
      setDashboard(unlessEqual(await invokeWithTimeout('get_dashboard_summary')));
    } catch {
      // the last summary stays on screen
    }
    setDashboardLoaded(true);
  }, [signedIn]);

  const loadWorkspace = useCallback(async () => {
    if (!signedIn) {
      setWorkspace(null);
      return;
    }
    await invokeWithTimeout('get_agent_workspace').then((value) => setWorkspace(unlessEqual(value)), ignore);
  }, [signedIn]);

  // When each record of today's figures was asked for and answered: after the member's midnight, one asked
  // before it speaks of yesterday. A record that repeats the last one keeps the last one's instants (the store
  // keeps the last one), so the service's figure of yesterday, answered again after the midnight, is no news of
  // today.
  const stamps = useMemo(() => new WeakMap(), []);
  const stamped = useCallback(
    (value, asked) => {
      if (value !== null && typeof value === 'object') stamps.set(value, { asked, answered: Date.now() });
      return value;
    },
    [stamps],
  );

  // An answer someone waits for is stored even when it repeats the last one, so that its arrival is seen:
  // after an idle stop the service's unchanged figure is the corrected one.
  const limitsAnswerAwaited = useRef(false);
  const awaitMemberLimitsAnswer = useCallback(() => {
    limitsAnswerAwaited.current = true;
  }, []);
  const loadMemberLimits = useCallback(async () => {
    if (!signedIn) return;
    const asked = Date.now();
    await invokeWithTimeout('get_member_limits', { projectId: selectedProjectId || null }).then((value) => {
      if (facts.current.selectedProjectId !== selectedProjectId) return; // late, for a project left since
      const awaited = limitsAnswerAwaited.current && value != null;
      if (awaited) limitsAnswerAwaited.current = false;
      const answer = { projectId: selectedProjectId, value: stamped(value, asked) };
      setMemberLimitsAnswer(awaited ? answer : unlessEqual(answer));
    }, ignore);
  }, [signedIn, selectedProjectId, stamped]);

  const loadProjectBudget = useCallback(async () => {
    if (!signedIn || !selectedProjectId) {
      setProjectBudgetAnswer(NO_PROJECT_ANSWER);
      return;
    }
    await invokeWithTimeout('get_project_budget_status', { projectId: selectedProjectId }).then((value) => {
      if (facts.current.selectedProjectId === selectedProjectId) {
        setProjectBudgetAnswer(unlessEqual({ projectId: selectedProjectId, value }));
      }
    }, ignore);
  }, [signedIn, selectedProjectId]);

  const loadTaskTracking = useCallback(async () => {
    if (!selectedTaskId) {
      setTaskTrackingAnswer(NO_TASK_TRACKING);
      return;
    }
    const asked = Date.now();
    // An answer or failure that lands after another task was selected is the old task's: it is dropped, so that
    // it never takes the place of the new task's record.
    const stillSelected = () => facts.current.selectedTaskId === selectedTaskId;
    await invokeWithTimeout('get_task_time_tracking', { taskId: selectedTaskId }).then(
      (value) => {
        if (stillSelected()) {
          setTaskTrackingAnswer(unlessEqual({ taskId: selectedTaskId, value: stamped(value ?? null, asked) }));
        }
      },
      // A failure keeps this task's last answer; with none yet, the panel stops loading and shows it empty.
      () => {
        if (stillSelected()) {
          setTaskTrackingAnswer((last) => (last.taskId === selectedTaskId ? last : { taskId: selectedTaskId, value: null }));
        }
      },
    );
  }, [selectedTaskId, stamped]);

  // ---- polls ----------------------------------------------------------------------------------------------

  const workspaceShown = view === 'home' || view === 'profile';
  usePolling(true, POLL_MS.taskTracking, loadTaskTracking);
  usePolling(workspaceShown, POLL_MS.memberLimits, loadMemberLimits);
  usePolling(workspaceShown, POLL_MS.projectBudget, loadProjectBudget);
  usePolling(workspaceShown, POLL_MS.projects, loadProjects);
  usePolling(workspaceShown, POLL_MS.tasks, loadTasks);
  usePolling(workspaceShown, POLL_MS.dashboard, loadDashboard);
  usePolling(workspaceShown, POLL_MS.workspace, loadWorkspace);

  // Projects load on mount and whenever signed in changes. While the projects poll runs it does that itself
  // (it starts afresh on the same change); a second load beside it would count one outage twice.
  const workspaceShownNow = useRef(workspaceShown);
  workspaceShownNow.current = workspaceShown;
  useEffect(() => {
    if (!workspaceShownNow.current) loadProjects();
  }, [loadProjects]);

  useEffect(() => {
    loadMemberProfile();
  }, [loadMemberProfile]);

  // The detail of the selected task; an answer for a selection that has since changed is dropped.
  const detailRequest = useRef(0);
  useEffect(() => {
    const request = ++detailRequest.current;
    if (!signedIn || !selectedTaskId) {
      setTaskDetail(null);
      setTaskDetailLoading(false);
      return;
    }
    setTaskDetailLoading(true);
    invokeWithTimeout('get_task_detail', { taskId: selectedTaskId })
      .catch(() => null)
      .then((detail) => {
        if (request !== detailRequest.current) return;
        setTaskDetail(detail ?? null);
        setTaskDetailLoading(false);
      });
  }, [signedIn, selectedTaskId]);

  // ---- start-up, timers and host events -------------------------------------------------------------------

  useEffect(() => {
    refreshOnce().finally(() => setLoading(false));
    invokeWithTimeout('get_version').then((version) => {
      if (typeof version === 'string') setVersionText(version);
    }, ignore);
    invokeWithTimeout('get_app_settings').then((settings) => {
      const stored = settings?.preferences?.theme;
      if (stored && isValidTheme(stored)) setTheme(stored);
      const zone = settings?.preferences?.memberTimezone;
      if (typeof zone === 'string' && zone) setPreferredTimeZone(zone);
    }, ignore);

    const timer = setInterval(refreshOnce, REFRESH_INTERVAL_MS);
    const whenShown = () => {
      if (!document.hidden) refreshOnce();
    };
    window.addEventListener('focus', whenShown);
    document.addEventListener('visibilitychange', whenShown);
    const offStatus = onHostEvent(HOST_EVENTS.status, () => refreshOnce());
    const offWarning = onHostEvent(HOST_EVENTS.warning, (detail) => {
      if (typeof detail === 'string' && detail) toast.warning(detail);
    });
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', whenShown);
      document.removeEventListener('visibilitychange', whenShown);
      offStatus();
      offWarning();
    };
  }, [refreshOnce]);

  useEffect(() => onHostEvent(HOST_EVENTS.sessionAction, takeLanded), [takeLanded]);

  const liveLoaders = useRef({});
  liveLoaders.current = {
    tasks: loadTasks,
    taskTracking: loadTaskTracking,
    memberLimits: loadMemberLimits,
    projectBudget: loadProjectBudget,
    memberProfile: loadMemberProfile,
    projects: loadProjects,
  };
  useEffect(
    () =>
      onHostEvent(HOST_EVENTS.liveChanged, (message) => {
        for (const name of liveReloads(message, facts.current.selectedTaskId)) liveLoaders.current[name]();
      }),
    [],
  );

  // ---- manual refresh -------------------------------------------------------------------------------------

  const manualRefreshRunning = useRef(false);
  const manualRefresh = useCallback(async () => {
    if (manualRefreshRunning.current) return;
    manualRefreshRunning.current = true;
    setRefreshing(true);
    const release = () => {
      manualRefreshRunning.current = false;
      setRefreshing(false);
    };
    // The lists take the longest of the three.
    const guard = setTimeout(release, LIST_TIMEOUT_MS + 2000);
    try {
      await Promise.all([refreshAll(), loadProjects(), loadTasks()]);
    } catch (err) {
      console.error('manual refresh failed', err);
      toast.error(
        err instanceof InvokeTimeoutError
          ? 'Refresh timed out — the agent is busy or offline. Try again in a moment.'
          : "Couldn't refresh — check your connection.",
      );
    } finally {
      clearTimeout(guard);
      release();
    }
  }, [refreshAll, loadProjects, loadTasks]);

  // ---- derived --------------------------------------------------------------------------------------------

  const connectionState = effectiveConnectionState({ hostState: hostConnectionState, override: connectionOverride });
  const memberZone = clockTimeZone(memberProfile, preferredTimeZone);
  // The render at each midnight; what is of today is judged by the clock when asked.
  useDayStart(memberZone);
  const dayClock = useMemo(() => createDayClock(memberZone), [memberZone]);
  const isOfToday = useCallback(
    (record) => record != null && ofDay(stamps.get(record), daySeconds(record), dayClock()),
    [stamps, dayClock],
  );

  // Back in reach of the service, the member profile is read again: one read meanwhile may have failed. (A
  // sign-in reads it anyway, so only a connection lost while signed in counts.)
  const connectionLost = useRef(false);
  useEffect(() => {
    if (connectionState === 'connected' && connectionLost.current) loadMemberProfile();
    connectionLost.current = signedIn && connectionState !== 'connected';
  }, [connectionState, signedIn, loadMemberProfile]);
  const tracking = isTracking(session, linkStatus);
  const sessionOpen = isSessionOpen(session, linkStatus, paused);
  const running = sessionOpen ? session : null;
  const selection = selectionFacts({ signedIn, projects, tasks, selectedProjectId, selectedTaskId, running });
  const taskTrackingLoaded = selectedTaskId !== '' && taskTrackingAnswer.taskId === selectedTaskId;
  const taskTracking = taskTrackingLoaded ? taskTrackingAnswer.value : null;
  const ofSelectedProject = (answer) => (answer.projectId === selectedProjectId ? answer.value : null);
  const memberLimits = ofSelectedProject(memberLimitsAnswer);
  const projectBudget = ofSelectedProject(projectBudgetAnswer);

  // What the panels draw: the stored answers, or after a null the last figures of the same subject. A project
  // not answered yet draws its own last figures, never another project's.
  const lastFigures = useMemo(() => createLastFigures(), []);
  if (!signedIn) lastFigures.forget();
  const figures = {
    memberLimits: lastFigures.shown(`memberLimits:${selectedProjectId}`, memberLimits),
    projectBudget: selectedProjectId ? lastFigures.shown(`projectBudget:${selectedProjectId}`, projectBudget) : null,
    dashboard: lastFigures.shown('dashboard', dashboard),
    workspace: lastFigures.shown('workspace', workspace),
    taskTracking: taskTrackingLoaded ? lastFigures.shown(`taskTracking:${selectedTaskId}`, taskTracking) : null,
  };

  return {
    profile,
    linkStatus,
    session,
    setSession,
    connectionState,
    setConnectionState,
    clearConnectionOverride,
    notice,
    paused,
    setPaused,
    takeLanded,
    loading,
    versionText,
    theme,
    setTheme,
    preferredTimeZone,
    setPreferredTimeZone,
    view,
    setView,
    signedIn,
    tracking,
    sessionOpen,
    ...selection,
    projects,
    projectFailures,
    projectsLoaded,
    tasks,
    taskFailures,
    tasksLoaded,
    dashboard,
    dashboardLoaded,
    workspace,
    memberLimits,
    projectBudget,
    memberProfile,
    taskTracking,
    taskTrackingLoaded,
    figures,
    dayClock,
    isOfToday,
    taskTrackingOfToday: isOfToday(taskTracking) ? taskTracking : null,
    taskDetail,
    taskDetailLoading,
    selectedProjectId,
    selectedTaskId,
    selectProject,
    selectTask,
    busy,
    setBusy,
    actionError,
    setActionError,
    refreshing,
    refreshAll,
    refreshOnce,
    manualRefresh,
    loadProjects,
    loadTasks,
    loadDashboard,
    loadWorkspace,
    loadMemberLimits,
    awaitMemberLimitsAnswer,
    loadProjectBudget,
    loadTaskTracking,
    loadMemberProfile,
    zoneAccepted,
  };
}
