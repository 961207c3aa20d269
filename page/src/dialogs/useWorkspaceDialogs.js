// Which workspace dialog is open, and what the page does once a dialog's write went through: toasts, the
// selection of a created task and the reloads of the figures it changed. The timesheet has no dialog; its
// submit lives here too. The buttons that open the dialogs call the `open…` handlers.
import { useCallback, useRef, useState } from 'react';
import { failureText, invokeWithTimeout } from '../bridge.js';
import { formatDuration } from '../format.js';
import { toast } from '../toast/toast.js';

const ignore = () => {};

export function useWorkspaceDialogs(agent, selection) {
  const [newTaskProject, setNewTaskProject] = useState(null);
  const [logTimeOpen, setLogTimeOpen] = useState(false);
  const [timeOffOpen, setTimeOffOpen] = useState(false);
  const [submittingTimesheet, setSubmittingTimesheet] = useState(false);
  const submitting = useRef(false);

  const { loadTasks, loadMemberLimits, loadWorkspace, workspace } = agent;
  const { onSelectTask } = selection;

  const openNewTask = useCallback((project) => setNewTaskProject(project ?? null), []);
  const closeNewTask = useCallback(() => setNewTaskProject(null), []);
  const openLogTime = useCallback(() => setLogTimeOpen(true), []);
  const closeLogTime = useCallback(() => setLogTimeOpen(false), []);
  const openTimeOff = useCallback(() => setTimeOffOpen(true), []);
  const closeTimeOff = useCallback(() => setTimeOffOpen(false), []);

  // The created task is selected once the task list holds it: selecting it before that would drop it again
  // at once when its project changes, since the selection keeps only tasks listed for the selected project.
  const onTaskCreated = useCallback(
    async (result) => {
      const task = result?.task;
      const title = task?.title ?? '';
      if (result?.selfAssigned === true) {
        toast.success(`"${title}" created`);
        await loadTasks().catch(ignore);
        if (task?.id) onSelectTask(task);
      } else {
        toast.message(
          `"${title}" created, but couldn't be assigned to you automatically — open it from the web app to assign it.`,
        );
        await loadTasks().catch(ignore);
      }
    },
    [loadTasks, onSelectTask],
  );

  const onTimeLogged = useCallback(
    async (seconds) => {
      toast.success(`Logged ${formatDuration(seconds)}`);
      await Promise.all([loadMemberLimits(), loadWorkspace()]).catch(ignore);
    },
    [loadMemberLimits, loadWorkspace],
  );

  const onTimeOffSent = useCallback(async () => {
    toast.success('Time-off request sent');
    await loadWorkspace().catch(ignore);
  }, [loadWorkspace]);

  const timesheet = workspace?.self?.timesheet ?? null;
  const submitTimesheet = useCallback(async () => {
    if (!timesheet || submitting.current) return;
    submitting.current = true;
    setSubmittingTimesheet(true);
    try {
      await invokeWithTimeout('submit_timesheet', {
        periodStart: timesheet.periodStart,
        periodEnd: timesheet.periodEnd,
      });
      toast.success('Timesheet submitted');
      await loadWorkspace().catch(ignore);
    } catch (failure) {
      toast.error(failureText(failure, 'Could not submit the timesheet'));
    } finally {
      submitting.current = false;
      setSubmittingTimesheet(false);
    }
  }, [timesheet, loadWorkspace]);

  return {
    newTaskProject,
    openNewTask,
    closeNewTask,
    onTaskCreated,
    logTimeOpen,
    openLogTime,
    closeLogTime,
    onTimeLogged,
    timeOffOpen,
    openTimeOff,
    closeTimeOff,
    onTimeOffSent,
    submitTimesheet,
    submittingTimesheet,
  };
}
