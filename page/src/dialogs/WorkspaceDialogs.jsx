import { useMemo } from 'react';
import { LineSvg } from '../app/Icon.jsx';
import { orderProjects } from '../home/sidePanel.js';
import LogTimeDialog from './LogTimeDialog.jsx';
import NewTaskDialog from './NewTaskDialog.jsx';
import TimeOffDialog from './TimeOffDialog.jsx';
import './dialogs.css';

/** The open workspace dialogs; each one is mounted only while open, so it opens with its fields reset. */
export default function WorkspaceDialogs({ dialogs, agent }) {
  const { workspace, projects, dashboard, selectedProjectId } = agent;
  const orderedProjects = useMemo(() => orderProjects(projects, dashboard), [projects, dashboard]);
  return (
    <>
      {dialogs.logTimeOpen && (
        <LogTimeDialog
          projects={orderedProjects}
          teamMembers={workspace?.team?.members}
          selectedProjectId={selectedProjectId}
          onClose={dialogs.closeLogTime}
          onLogged={dialogs.onTimeLogged}
        />
      )}
      {dialogs.timeOffOpen && (
        <TimeOffDialog
          timeOff={workspace?.self?.timeOff}
          onClose={dialogs.closeTimeOff}
          onSent={dialogs.onTimeOffSent}
        />
      )}
      {dialogs.newTaskProject && (
        <NewTaskDialog
          project={dialogs.newTaskProject}
          onClose={dialogs.closeNewTask}
          onCreated={dialogs.onTaskCreated}
        />
      )}
    </>
  );
}

/** The header's button for time that wasn't tracked; shown only where the workspace allows manual time. */
export function LogTimeButton({ workspace, busy, onOpen }) {
  if (workspace?.capabilities?.canLogManualTime !== true) return null;
  return (
    <button
      type="button"
      className="icon-button log-time-button"
      title="Log time that wasn't tracked"
      aria-label="Log time that wasn't tracked"
      disabled={busy}
      onClick={onOpen}
    >
      <LineSvg>
        <path d="M10 2.5a7.5 7.5 0 1 0 0 15 7.5 7.5 0 0 0 0-15zM10 6v4.2l2.8 1.8" />
        <path d="M15.5 13.5v4M13.5 15.5h4" />
      </LineSvg>
    </button>
  );
}

/** The "+" beside a project row: opens the new-task dialog for that project without selecting the row. */
export function NewTaskButton({ project, busy, onOpen }) {
  return (
    <button
      type="button"
      className="icon-button row-add"
      title={`New task in ${project.name}`}
      aria-label={`New task in ${project.name}`}
      disabled={busy}
      onClick={(event) => {
        event.stopPropagation();
        onOpen(project);
      }}
    >
      <LineSvg>
        <path d="M10 4.5v11M4.5 10h11" />
      </LineSvg>
    </button>
  );
}
