import { useCallback, useMemo } from 'react';
import Icon from '../app/Icon.jsx';
import ProjectList from './ProjectList.jsx';
import TaskList from './TaskList.jsx';
import WeeklyActivityPanel from './WeeklyActivityPanel.jsx';
import { orderProjects, projectFigures } from './sidePanel.js';
import { LogTimeButton } from '../dialogs/WorkspaceDialogs.jsx';
import TimeZonePicker from '../tz/TimeZonePicker.jsx';
import { currentZone } from '../tz/zones.js';

function PinnedPart({ agent }) {
  if (agent.loading) return <div className="side-pinned skeleton pinned-skeleton" aria-hidden="true" />;
  const noProjects = agent.signedIn && agent.projectsLoaded && agent.projects.length === 0;
  return (
    <div className="side-pinned">
      {noProjects &&
        (agent.projectFailures > 0 ? (
          <p className="side-note warn">
            <Icon name="warn" />
            Couldn't load your projects
          </p>
        ) : (
          <p className="side-note">
            <Icon name="info" />
            No projects to track against yet
          </p>
        ))}
    </div>
  );
}

function PageBody({ agent, timeZone }) {
  const { selectedTaskId, selectedProjectId, projectLevelTracking, projectsLoaded, tasksLoaded } = agent;
  if (selectedTaskId || (projectLevelTracking && selectedProjectId)) {
    return (
      <div className="page-body page-selection" data-body="selection">
        {timeZone && (
          <TimeZonePicker
            value={currentZone(agent.memberProfile?.timezone, agent.preferredTimeZone)}
            onSelect={timeZone.saveTimeZone}
            saving={timeZone.saving}
          />
        )}
      </div>
    );
  }
  if (!projectsLoaded || !tasksLoaded) {
    return (
      <div className="page-body page-loading" data-body="loading" aria-hidden="true">
        <div className="skeleton clock-skeleton" />
        <div className="skeleton stats-skeleton" />
      </div>
    );
  }
  return (
    <div className="page-body page-empty" data-body="empty">
      <h2>No task selected</h2>
      <p>Pick a project and task on the left, then start tracking to see today's stats here.</p>
    </div>
  );
}

/** The home view of a signed-in member: the side panel on the left, the page area on the right. */
export default function HomeView({ agent, selection, dialogs, timeZone }) {
  const { projects, tasks, dashboard } = agent;
  const ordered = useMemo(() => orderProjects(projects, dashboard), [projects, dashboard]);
  const figures = useMemo(() => projectFigures(projects, dashboard, tasks), [projects, dashboard, tasks]);
  const names = useMemo(() => new Map(projects.map((p) => [p.id, p.name])), [projects]);
  const projectName = useCallback((id) => names.get(id), [names]);
  return (
    <div className="agent-view view-home" data-view="home">
      <aside className="home-side">
        <div className="side-scroll">
          <WeeklyActivityPanel signedIn={agent.signedIn} summary={dashboard} loaded={agent.dashboardLoaded} />
          <ProjectList
            signedIn={agent.signedIn}
            projects={ordered}
            loaded={agent.projectsLoaded}
            figures={figures}
            selectedProjectId={agent.selectedProjectId}
            busy={agent.busy}
            sessionOpen={agent.sessionOpen}
            onSelect={selection.onSelectProject}
            onNewTask={dialogs?.openNewTask}
          />
          <TaskList
            signedIn={agent.signedIn}
            tasks={tasks}
            loaded={agent.tasksLoaded}
            failed={agent.taskFailures > 0}
            projectName={projectName}
            selectedTaskId={agent.selectedTaskId}
            busy={agent.busy}
            sessionOpen={agent.sessionOpen}
            onSelect={selection.onSelectTask}
          />
        </div>
        <PinnedPart agent={agent} />
      </aside>
      <section className="home-page">
        {dialogs && (
          <div className="page-header-actions">
            <LogTimeButton workspace={agent.workspace} busy={agent.busy} onOpen={dialogs.openLogTime} />
          </div>
        )}
        <PageBody agent={agent} timeZone={timeZone} />
      </section>
    </div>
  );
}
