// The selection rules of the home view: what a click on a project or a task may select, and the selected task
// dropped whenever the tasks of the selected project are worked out again without it. The task of the open
// session stays selected: after a restart of the agent the lists may not load for a while, and the session's
// clock and buttons go on showing meanwhile.
import { useCallback, useEffect, useRef } from 'react';
import { keptTaskSelection, projectToSelect, taskToSelect } from './sidePanel.js';

export function useHomeSelection(agent) {
  const { busy, sessionOpen, selectedProjectId, selectedTaskId, selectProject, selectTask } = agent;
  const { signedIn, tasks, selectedProject, projectTasks, session } = agent;

  const now = useRef({});
  now.current = { selectedTaskId, projectTasks, runningTaskId: sessionOpen ? session?.taskId : null };
  const hasTasks = selectedProject?.hasTasks;
  useEffect(() => {
    const { selectedTaskId: selected, projectTasks: current, runningTaskId } = now.current;
    if (selected && selected === runningTaskId) return;
    const kept = keptTaskSelection(selected, current);
    if (kept !== selected) selectTask(kept);
  }, [tasks, selectedProjectId, hasTasks, signedIn, sessionOpen, selectTask]);

  const onSelectProject = useCallback(
    (project) => {
      const id = projectToSelect({ busy, sessionOpen, selectedProjectId }, project);
      if (id) selectProject(id);
    },
    [busy, sessionOpen, selectedProjectId, selectProject],
  );

  const onSelectTask = useCallback(
    (task) => {
      const chosen = taskToSelect({ busy, sessionOpen, selectedProjectId }, task);
      if (!chosen) return;
      if (chosen.projectId) selectProject(chosen.projectId);
      selectTask(chosen.taskId);
    },
    [busy, sessionOpen, selectedProjectId, selectProject, selectTask],
  );

  return { onSelectProject, onSelectTask };
}
