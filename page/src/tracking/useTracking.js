// The session buttons' handlers, the stop-note dialog, the automatic stop at a limit, the live counters and
// the tray line. Lives in the app's top component, so the tray follows the session whatever view is shown.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { toast } from '../toast/toast.js';
import { notifyDesktop } from '../notify/desktop.js';
import {
  NOTIFICATIONS,
  STILL_GOING_AFTER_SECONDS,
  createIdleStopWatch,
  createStillGoingWatch,
  shouldAnnounceStop,
  trackingStoppedBody,
} from '../notify/rules.js';
import { IDLE_SLIDE_MS, createLiveCounters, fireOnBeat, followServer, slideValue } from './counters.js';
import { createSettlingReads } from '../state/polling.js';
import { createActionRunner } from './actions.js';
import { trackingTitle, trayLabel } from './tray.js';
import { knowsTaskToday } from '../home/stats.js';

const ignore = () => {};

export const TEXTS = Object.freeze({
  started: 'Tracking session started',
  startFailed: 'Could not start session',
  selectTask: 'Select a task to start tracking',
  limitReached: 'Maximum allowed work time reached.',
  paused: 'On a break — time is now counting as idle',
  pauseFailed: 'Could not pause session',
  resumed: 'Back to tracking',
  resumeFailed: 'Could not resume session',
  stopped: 'Tracking stopped',
  stopFailed: 'Could not stop session',
  autoStopped: 'Task limit reached — timer stopped. Your time is saved.',
  budgetReached: "This project's budget has been reached — timer stopped. Your time is saved.",
});

export const STOP_NOTE_MAX = 1000;

/** The text a refused limit shows: the service's own message, or the fixed one. */
export const allowanceText = (taskTracking) => taskTracking?.allowanceMessage || TEXTS.limitReached;

/**
 * Whether stopping needs a note: the project of the running session asks for one. That project is the
 * session's own, else its task's, else the selected task's, else the selected one: after a restart the
 * selection may not have caught up with the session yet.
 */
export function stopNeedsNote({ session, projects, tasks, selectedTaskId, selectedProject }) {
  const listed = (id) => (id ? (projects ?? []).find((p) => p?.id === id) : undefined);
  const projectOfTask = (id) => (id ? (tasks ?? []).find((t) => t?.id === id)?.projectId : undefined);
  const project =
    listed(session?.projectId) ??
    listed(projectOfTask(session?.taskId)) ??
    listed(projectOfTask(selectedTaskId)) ??
    selectedProject;
  return project?.requireStopNote === true;
}

export function useTracking(agent) {
  const { setBusy, setActionError, refreshAll, takeLanded, awaitMemberLimitsAnswer, figures } = agent;
  const { session, paused, tracking, sessionOpen, projectLevelTracking, selectedProject, selectedProjectId } = agent;
  const { selectedTaskId, tasks, projects, taskTracking, memberLimits, dayClock, isOfToday, signedIn } = agent;

  const counters = useMemo(() => createLiveCounters(), []);
  useEffect(() => counters.attach(), [counters]);
  useLayoutEffect(() => counters.setDay(dayClock), [counters, dayClock]);
  const [stopDialogOpen, setStopDialogOpen] = useState(false);
  const [stopNote, setStopNote] = useState('');
  const [clockMode, setClockMode] = useState('day');

  // What the handlers and timers read when they run, not when they were made.
  const now = useRef({});
  now.current = {
    tracking,
    projectLevelTracking,
    selectedProject,
    selectedProjectId,
    selectedTaskId,
    taskTracking,
    memberLimits,
    session,
    projects,
    tasks,
    isOfToday,
  };

  const fail = useCallback(
    (text) => {
      setActionError(text);
      toast.error(text);
    },
    [setActionError],
  );

  // An action that failed may still have reached the service: its answer can come after the host's client
  // gave up, and the host learns what became of the session only at its next look at the service. So after a
  // failure the session is read again until the host answers it, not left as it was before the click. The
  // reads end with the member's next action, a sign-out, or a minute on.
  const reload = useRef(refreshAll);
  reload.current = refreshAll;
  const settling = useMemo(() => createSettlingReads(() => reload.current()), []);
  useEffect(() => () => settling.stop(), [settling]);
  useEffect(() => {
    if (!signedIn) settling.stop();
  }, [signedIn, settling]);

  // Start, pause, resume and stop reload the shared state whatever the host answered.
  const runAction = useMemo(
    () => createActionRunner({ invoke: invokeWithTimeout, setBusy, setActionError, fail, refreshAll, settling }),
    [setBusy, setActionError, fail, refreshAll, settling],
  );

  const startedWith = useCallback(
    (result) => {
      takeLanded({ open: true, paused: false, session: result.session });
      if (result.session) toast.success(TEXTS.started);
    },
    [takeLanded],
  );

  const start = useCallback(async () => {
    const n = now.current;
    if (n.projectLevelTracking) {
      await runAction('start_project_session', { projectId: n.selectedProjectId }, TEXTS.startFailed, startedWith);
      return;
    }
    if (!n.selectedTaskId) {
      fail(TEXTS.selectTask);
      return;
    }
    // A limit of yesterday refuses nothing today.
    if (n.taskTracking?.limitReached === true && n.isOfToday(n.taskTracking)) {
      fail(allowanceText(n.taskTracking));
      return;
    }
    await runAction('start_task_session', { taskId: n.selectedTaskId }, TEXTS.startFailed, startedWith);
  }, [runAction, startedWith, fail]);

  // The session a pause or resume answers (when it names one) is the host's own view of it; the host has told
  // the page the same already, the moment the action landed.
  const pause = useCallback(
    () =>
      runAction('pause_session', {}, TEXTS.pauseFailed, (result) => {
        takeLanded({ open: true, paused: true, session: result.session });
        toast.message(TEXTS.paused);
      }),
    [runAction, takeLanded],
  );

  const resume = useCallback(
    () =>
      runAction('resume_session', {}, TEXTS.resumeFailed, (result) => {
        takeLanded({ open: true, paused: false, session: result.session });
        toast.success(TEXTS.resumed);
      }),
    [runAction, takeLanded],
  );

  // A failed stop reads the session again like any failed action: "No active session" included, which the
  // host answers when it tracks none, so that the buttons stop offering to end it.
  const stop = useCallback(
    (note, automatic) =>
      runAction('stop_session', { stopNote: note ?? null }, TEXTS.stopFailed, (result) => {
        takeLanded({ open: false, paused: false, session: result.session });
        if (result.session) toast.message(TEXTS.stopped);
        setStopDialogOpen(false);
        setStopNote('');
        const worked = counters.get().today;
        if (shouldAnnounceStop({ automatic, workedTodaySeconds: worked })) {
          notifyDesktop(
            NOTIFICATIONS.trackingStopped.title,
            trackingStoppedBody(worked, now.current.memberLimits?.todayActivity),
          );
        }
      }),
    [runAction, takeLanded, counters],
  );

  const stopClick = useCallback(() => {
    const n = now.current;
    if (n.tracking && stopNeedsNote(n)) {
      setStopNote('');
      setStopDialogOpen(true);
      return;
    }
    stop(null, false);
  }, [stop]);

  const stopWithNote = useCallback(() => {
    const trimmed = stopNote.trim();
    if (trimmed) stop(trimmed, false);
  }, [stop, stopNote]);

  const keepTracking = useCallback(() => setStopDialogOpen(false), []);

  // ---- automatic stop: once per tracking run ---------------------------------------------------------------

  const autoStopFired = useRef(false);
  const autoStopOnLimit = useCallback(
    (text) => {
      if (autoStopFired.current || !now.current.tracking) return;
      autoStopFired.current = true;
      const message = text || TEXTS.autoStopped;
      toast.warning(message);
      notifyDesktop(NOTIFICATIONS.taskLimit.title, message);
      stop(null, true);
    },
    [stop],
  );
  useEffect(() => {
    if (!tracking) autoStopFired.current = false;
  }, [tracking]);

  const limitReachedToday = taskTracking?.limitReached === true && isOfToday(taskTracking);
  useEffect(() => {
    if (tracking && !projectLevelTracking && limitReachedToday) autoStopOnLimit(taskTracking.allowanceMessage);
  }, [tracking, projectLevelTracking, limitReachedToday, taskTracking, autoStopOnLimit]);

  // ---- live counters ---------------------------------------------------------------------------------------

  // Session and task time count while tracking; worked today only while the session is not idle, and the
  // task's today only once the service has named it: counted from nothing it would pass for the day's figure,
  // and outgrow it. Until then the day's clock shows the session's own time.
  const idleStage = session?.idleStage;
  const countsToday = tracking && (Number(idleStage) || 0) === 0;
  const taskTodayKnown = !projectLevelTracking && knowsTaskToday(figures.taskTracking);
  const countsTaskToday = countsToday && taskTodayKnown;
  useEffect(() => {
    counters.run({ session: tracking, task: tracking, today: countsToday, taskToday: countsTaskToday });
  }, [tracking, countsToday, countsTaskToday, counters]);

  // The limits count down on the counters' beat, each as one timer to the beat it runs out on, so the
  // automatic stop falls on the second the clock shows whether the page is shown or not.
  const autoStop = useRef(autoStopOnLimit);
  autoStop.current = autoStopOnLimit;
  const stopOnBeat = useCallback(
    (seconds, text) => fireOnBeat(counters, seconds, () => autoStop.current(text)),
    [counters],
  );

  // The countdowns go by the figures the panels draw: a failed read (null) is no new figure, so a deadline
  // already known holds through it, and the next answer arms it afresh.
  // The task's allowance: a fresh figure restarts the count; one already spent stops on the next beat. It is
  // the allowance of one day: past the member's midnight it stops nothing, whether or not a render has come.
  const allowanceRecord = figures.taskTracking;
  const allowedRemaining = isOfToday(allowanceRecord) ? allowanceRecord.allowedRemainingSeconds : undefined;
  const allowanceCounts = tracking && !projectLevelTracking && typeof allowedRemaining === 'number';
  const allowanceOfToday = useRef(() => false);
  allowanceOfToday.current = () => isOfToday(allowanceRecord);
  useEffect(() => {
    if (!allowanceCounts) return undefined;
    return fireOnBeat(counters, Math.max(1, allowedRemaining), () => {
      if (allowanceOfToday.current()) autoStop.current(null);
    });
  }, [allowanceCounts, allowedRemaining, counters]);

  // A budget of cap 0 is the service's "no usable budget": it never stops anything.
  const projectBudget = figures.projectBudget;
  useEffect(() => {
    if (!tracking || !projectLevelTracking || !(Number(projectBudget?.capSeconds) > 0)) return undefined;
    const remaining = Number(projectBudget.remainingSeconds) || 0;
    if (remaining <= 0) {
      autoStop.current(TEXTS.budgetReached);
      return undefined;
    }
    return stopOnBeat(remaining, TEXTS.budgetReached);
  }, [projectBudget, tracking, projectLevelTracking, stopOnBeat]);

  // Today's counters are of the member's day: they start again from 0 at its midnight on their own (see
  // `setDay`), and a record that does not speak of the day (asked before its midnight, or with a figure larger
  // than the day is long so far) names nothing of it.
  const ofToday = (record) => (isOfToday(record) ? record : null);

  // The counters belong to the session and the task they were read for. While tracking a counter never goes
  // back, but a figure of another session or task is no earlier value of it: the counter starts afresh from the
  // new owner's figure (0 until it is read), so a task switched elsewhere never shows the old task's time. They
  // take their figures in layout effects, before the frame is painted: set after it, a known figure would first
  // show as 0.
  const owners = useRef({});
  const follow = useCallback(
    (key, owner, server, counting) => {
      const fresh = owners.current[key] !== owner;
      owners.current[key] = owner;
      counters.set({ [key]: fresh ? Number(server) || 0 : followServer(counters.get()[key], server, counting) });
    },
    [counters],
  );

  const sessionSeconds = session?.activeSeconds ?? 0;
  const sessionOwner = `${session?.id ?? ''}\n${session?.taskId ?? ''}`;
  useLayoutEffect(() => {
    follow('session', sessionOwner, sessionSeconds, tracking);
  }, [sessionOwner, sessionSeconds, tracking, follow]);

  // The counters show what the panels draw: through an outage, the last figures.
  const taskSeconds = figures.taskTracking?.activeSeconds ?? 0;
  useLayoutEffect(() => {
    follow('task', selectedTaskId, taskSeconds, tracking);
  }, [selectedTaskId, taskSeconds, tracking, follow]);

  // What the day's clock of a task shows: the service's figure of the time worked on the task today, counted
  // on like worked today. The session's own seconds will not do: a session opens with the task's recorded
  // time, and after a restart of the agent it holds whatever the agent counted before.
  const taskTodaySeconds = ofToday(figures.taskTracking)?.workedTodayOnTaskSeconds ?? 0;
  useLayoutEffect(() => {
    follow('taskToday', selectedTaskId, taskTodaySeconds, tracking);
  }, [selectedTaskId, taskTodaySeconds, tracking, follow]);

  // "Still going?" once this session has tracked two hours: planned again whenever the counter moves other
  // than by its beat. A session opens with its task's recorded time, so what it has tracked is its live time
  // less what the page first saw of it; after a restart of the agent the count begins again at what the page
  // sees of the running session.
  const stillGoing = useMemo(() => createStillGoingWatch(notifyDesktop, { now: counters.now }), [counters]);
  const sessionId = session?.id ?? null;
  const firstSeen = useRef({ sessionId: null, seconds: 0 });
  useEffect(() => {
    if (sessionId !== null && firstSeen.current.sessionId !== sessionId) {
      firstSeen.current = { sessionId, seconds: Number(now.current.session?.activeSeconds) || 0 };
    }
    const plan = () => {
      const tracked = counters.get().session - firstSeen.current.seconds;
      const left = STILL_GOING_AFTER_SECONDS - tracked;
      const due = left <= 0 ? counters.now() : counters.tickTime(left);
      stillGoing.update({ tracking, sessionId, due });
    };
    plan();
    return counters.subscribe(plan);
  }, [tracking, sessionId, counters, stillGoing]);
  useEffect(() => () => stillGoing.dispose(), [stillGoing]);

  // The idle stop: worked today is remembered when the session stops for idleness, and slides down to the
  // corrected figure of the first answer after tracking ended instead of jumping. That answer counts whatever
  // it says: when the whole session was idle, the service's figure has not moved and the answer repeats the
  // last one. A failed read (null) is no figure and is not taken.
  const pendingCorrection = useRef(null);
  const limitsAtEnd = useRef(undefined);
  const slideFrame = useRef(0);
  const idleWatch = useMemo(() => createIdleStopWatch(notifyDesktop), []);
  // A layout effect, like the one that sets worked today after it: the stop is remembered before that one
  // takes the service's figure in the same commit.
  useLayoutEffect(() => {
    if (idleWatch.update(idleStage)) pendingCorrection.current = counters.get().today;
  }, [idleStage, idleWatch, counters]);

  const shownLimits = ofToday(figures.memberLimits);
  useLayoutEffect(() => {
    if (!tracking && pendingCorrection.current !== null) {
      if (limitsAtEnd.current === undefined) {
        limitsAtEnd.current = memberLimits;
        awaitMemberLimitsAnswer();
        return;
      }
      if (memberLimits === limitsAtEnd.current || memberLimits == null) return;
      const server = Number(memberLimits.workedTodaySeconds) || 0;
      const from = pendingCorrection.current;
      pendingCorrection.current = null;
      limitsAtEnd.current = undefined;
      if (server < from) {
        cancelAnimationFrame(slideFrame.current);
        const began = performance.now();
        const step = () => {
          const t = (performance.now() - began) / IDLE_SLIDE_MS;
          counters.set({ today: slideValue(from, server, t) });
          if (t < 1) slideFrame.current = requestAnimationFrame(step);
        };
        slideFrame.current = requestAnimationFrame(step);
        return;
      }
    }
    limitsAtEnd.current = undefined;
    cancelAnimationFrame(slideFrame.current);
    counters.set({ today: followServer(counters.get().today, shownLimits?.workedTodaySeconds, tracking) });
  }, [memberLimits, shownLimits, tracking, counters, awaitMemberLimitsAnswer]);
  useEffect(() => () => cancelAnimationFrame(slideFrame.current), []);

  // ---- clock mode and tray ---------------------------------------------------------------------------------

  useEffect(() => {
    if (projectLevelTracking) setClockMode('day');
  }, [projectLevelTracking]);
  const toggleClockMode = useCallback(() => setClockMode((mode) => (mode === 'task' ? 'day' : 'task')), []);

  const selectedTask = useMemo(
    () => (selectedTaskId ? (tasks ?? []).find((t) => t?.id === selectedTaskId) : null),
    [tasks, selectedTaskId],
  );
  const title = trackingTitle({ projectLevelTracking, selectedProject, selectedTask });

  useEffect(() => {
    const label = trayLabel({ sessionOpen, title, activeSeconds: sessionSeconds });
    invokeWithTimeout('set_tray_status', { label, tracking, paused, sessionOpen }).catch(ignore);
  }, [sessionOpen, tracking, paused, title, sessionSeconds]);

  const openDashboard = useCallback(() => {
    invokeWithTimeout('open_web_app').catch(ignore);
  }, []);

  return {
    counters,
    title,
    // Without today's figure of the task there is no day to switch to: the clock shows the session's time.
    clockMode: taskTodayKnown ? clockMode : 'day',
    dayCounter: taskTodayKnown ? 'taskToday' : 'session',
    clockToggles: taskTodayKnown,
    toggleClockMode,
    start,
    pause,
    resume,
    stopClick,
    stopWithNote,
    keepTracking,
    stopDialogOpen,
    stopNote,
    setStopNote,
    openDashboard,
  };
}
