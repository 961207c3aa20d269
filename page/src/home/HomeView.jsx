import { useCallback, useMemo } from 'react';
import Icon from '../app/Icon.jsx';
import ProjectList from './ProjectList.jsx';
import TaskList from './TaskList.jsx';
import WeeklyActivityPanel from './WeeklyActivityPanel.jsx';
import HomeHeader from './HomeHeader.jsx';
import SidebarFooter from './SidebarFooter.jsx';
import StatsStack from './StatsStack.jsx';
import ProjectDetailPanel from './ProjectDetailPanel.jsx';
import { ApprovalsPanel, TeamPanel } from './TeamPanels.jsx';
import { TaskBudgetPanel, TaskDetailPanel } from './TaskPanels.jsx';
import { clockTimeZone } from './headerClock.js';
import { computeDashboardStats } from './stats.js';
import { orderProjects, projectFigures } from './sidePanel.js';
import { useProjectDetail } from './useProjectDetail.js';
import SessionActions from '../tracking/SessionActions.jsx';
import SessionClock from '../tracking/SessionClock.jsx';
import StopNoteDialog from '../tracking/StopNoteDialog.jsx';
import Banners from '../tracking/Banners.jsx';
import { LogTimeButton } from '../dialogs/WorkspaceDialogs.jsx';
import TimeZonePicker from '../tz/TimeZonePicker.jsx';
import { currentZone } from '../tz/zones.js';

function ReconnectBanner({ account }) {
  return (
    <div className="reconnect-banner" role="status">
      <p>Connection lost — time is still being counted locally.</p>
      <button type="button" className="btn btn-secondary" disabled={account.reconnecting} onClick={account.reconnect}>
        {account.reconnecting ? 'Reconnecting…' : 'Reconnect'}
      </button>
    </div>
  );
}

function PinnedPart({ agent, controls, account }) {
  const disconnected = agent.connectionState === 'disconnected';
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
      <SessionActions agent={agent} controls={controls} onSignInAgain={() => account.signInWithBrowser(null)} />
      <SidebarFooter agent={agent} />
      {disconnected && <ReconnectBanner account={account} />}
    </div>
  );
}

function SelectionBody({ agent, controls, projectDetail, timeZone, clockExtras }) {
  const { projectLevelTracking, selectedTaskId, taskTrackingOfToday } = agent;
  return (
    <div className="page-body page-selection" data-body="selection">
      <SessionClock
        counters={controls.counters}
        mode={controls.clockMode}
        dayCounter={controls.dayCounter}
        tracking={agent.tracking}
        paused={agent.paused}
        canToggle={controls.clockToggles}
        busy={agent.busy}
        onToggle={controls.toggleClockMode}
      >
        {clockExtras}
      </SessionClock>
      <StatsStack agent={agent} counters={controls.counters} timeZone={timeZone} />
      {!projectLevelTracking && (
        <TaskBudgetPanel
          taskTracking={agent.figures.taskTracking}
          counters={controls.counters}
          taskDetail={agent.taskDetail}
          loading={Boolean(selectedTaskId) && !agent.taskTrackingLoaded}
        />
      )}
      {projectLevelTracking ? (
        <ProjectDetailPanel project={agent.selectedProject} detail={projectDetail} timeZone={timeZone} />
      ) : (
        <TaskDetailPanel detail={agent.taskDetail} loading={agent.taskDetailLoading} />
      )}
      <Banners idleStage={agent.session?.idleStage} taskTracking={taskTrackingOfToday} />
    </div>
  );
}

function PageBody(props) {
  const { selectedTaskId, selectedProjectId, projectLevelTracking, projectsLoaded, tasksLoaded, sessionOpen } = props.agent;
  // An open session always shows its clock, whether or not the lists have named what it runs on.
  if (sessionOpen || selectedTaskId || (projectLevelTracking && selectedProjectId)) return <SelectionBody {...props} />;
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

/**
 * The home view of a signed-in member: the side panel on the left, the page area on the right. `dialogs` are
 * the workspace dialogs' handlers (new task, log time), `timeZoneSave` the time-zone picker's save.
 */
export default function HomeView({ agent, selection, controls, account, dialogs, timeZoneSave }) {
  const { projects, tasks, signedIn, projectLevelTracking, selectedProjectId } = agent;
  const { dashboard, memberLimits, workspace } = agent.figures;
  const ordered = useMemo(() => orderProjects(projects, dashboard), [projects, dashboard]);
  const figures = useMemo(() => projectFigures(projects, dashboard, tasks), [projects, dashboard, tasks]);
  const names = useMemo(() => new Map(projects.map((p) => [p.id, p.name])), [projects]);
  const projectName = useCallback((id) => names.get(id), [names]);
  const projectDetail = useProjectDetail({ signedIn, projectLevelTracking, selectedProjectId });
  const limitsOfToday = agent.isOfToday(memberLimits);
  const headerStats = useMemo(
    () => computeDashboardStats({ limits: memberLimits, dayKnown: limitsOfToday }),
    [memberLimits, limitsOfToday],
  );
  const timeZone = clockTimeZone(agent.memberProfile, agent.preferredTimeZone);
  const openWebApp = controls.openDashboard;
  const headerActions = dialogs && (
    <LogTimeButton workspace={workspace} busy={agent.busy} onOpen={dialogs.openLogTime} />
  );
  const clockExtras = timeZoneSave && (
    <TimeZonePicker
      value={currentZone(agent.memberProfile?.timezone, agent.preferredTimeZone)}
      onSelect={timeZoneSave.saveTimeZone}
      saving={timeZoneSave.saving}
    />
  );
  return (
    <div className="agent-view view-home" data-view="home">
      <aside className="home-side">
        <div className="side-scroll">
          <WeeklyActivityPanel signedIn={signedIn} summary={dashboard} loaded={agent.dashboardLoaded} />
          <TeamPanel workspace={workspace} />
          <ApprovalsPanel workspace={workspace} onOpenWebApp={openWebApp} />
          <ProjectList
            signedIn={signedIn}
            projects={ordered}
            loaded={agent.projectsLoaded}
            figures={figures}
            selectedProjectId={selectedProjectId}
            busy={agent.busy}
            sessionOpen={agent.sessionOpen}
            onSelect={selection.onSelectProject}
            onNewTask={dialogs?.openNewTask}
          />
          <TaskList
            signedIn={signedIn}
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
        <PinnedPart agent={agent} controls={controls} account={account} />
      </aside>
      {controls.stopDialogOpen && (
        <StopNoteDialog
          note={controls.stopNote}
          onNoteChange={controls.setStopNote}
          busy={agent.busy}
          onKeepTracking={controls.keepTracking}
          onStop={controls.stopWithNote}
        />
      )}
      <section className="home-page">
        <HomeHeader
          timeZone={timeZone}
          title={controls.title}
          stats={headerStats}
          hasLimits={memberLimits != null}
          refreshing={agent.refreshing}
          onRefresh={agent.manualRefresh}
          actions={headerActions}
        />
        <PageBody
          agent={agent}
          controls={controls}
          projectDetail={projectDetail}
          timeZone={timeZone}
          clockExtras={clockExtras}
        />
        {agent.versionText && <span className="version-pill">v{agent.versionText}</span>}
      </section>
    </div>
  );
}
