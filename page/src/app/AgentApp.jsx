import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, invokeShell, invokeWithTimeout } from '../bridge.js';
import { chooseScreen, VIEW_TITLES } from '../screens.js';
import { applyThemeClass, nextTheme } from '../theme.js';
import { toast } from '../toast/toast.js';
import { notifyDesktop } from '../notify/desktop.js';
import { createConnectionWatch, createStillWorkingWatch } from '../notify/rules.js';
import { useAgentState } from '../state/useAgentState.js';
import { useAccountActions } from '../auth/useAccountActions.js';
import AuthView from '../auth/AuthView.jsx';
import ReconnectView from '../connection/ReconnectView.jsx';
import MonitoringNoticeView from '../connection/MonitoringNoticeView.jsx';
import TitleBar from './TitleBar.jsx';
import HeldWhileHidden, { usePageHidden } from './HeldWhileHidden.jsx';
import HomeView from '../home/HomeView.jsx';
import { useHomeSelection } from '../home/useHomeSelection.js';
import SettingsView from '../settings/SettingsView.jsx';
import ProfileView from '../profile/ProfileView.jsx';
import { createUpdateFlow } from '../settings/updates.js';
import WorkspaceDialogs from '../dialogs/WorkspaceDialogs.jsx';
import { useWorkspaceDialogs } from '../dialogs/useWorkspaceDialogs.js';
import { useTimeZoneSave } from '../tz/useTimeZoneSave.js';
import { useTracking } from '../tracking/useTracking.js';

const ignore = () => {};

const rawClose = () => invoke('close_window').catch(ignore);

export default function AgentApp() {
  const agent = useAgentState();
  const account = useAccountActions(agent);
  const selection = useHomeSelection(agent);
  const dialogs = useWorkspaceDialogs(agent, selection);
  const timeZone = useTimeZoneSave(agent);
  const controls = useTracking(agent);
  const pageHidden = usePageHidden();
  const { theme, setTheme, view, signedIn, notice, connectionState, sessionOpen, loading } = agent;

  const connectionWatch = useRef(null);
  useEffect(() => {
    connectionWatch.current = createConnectionWatch(notifyDesktop);
    return () => connectionWatch.current.dispose();
  }, []);
  useEffect(() => {
    connectionWatch.current.update(connectionState);
  }, [connectionState]);

  // "Still working?" after 20 minutes signed in on a working day with no session open and nothing tracked.
  const stillWorking = useMemo(() => createStillWorkingWatch(notifyDesktop), []);
  useEffect(() => () => stillWorking.dispose(), [stillWorking]);
  const workingToday = agent.memberLimits?.workingToday === true;
  const workedTodaySeconds = agent.memberLimits?.workedTodaySeconds;
  useEffect(() => {
    stillWorking.update({ signedIn, workingToday, sessionOpen, workedTodaySeconds });
  }, [stillWorking, signedIn, workingToday, sessionOpen, workedTodaySeconds]);

  const cycleTheme = useCallback(() => {
    const chosen = nextTheme(theme);
    applyThemeClass(chosen);
    setTheme(chosen);
    invokeWithTimeout('get_app_settings')
      .then((settings) =>
        invokeWithTimeout('save_preferences', { preferences: { ...settings.preferences, theme: chosen } }),
      )
      .catch(() => toast.error('Could not save your theme preference.'));
  }, [theme, setTheme]);

  // Updates: one quiet check at start; installing waits until a refresh has read the session state (the
  // profile is set only by a refresh that succeeded) and then follows whether a session is open.
  const [checking, setChecking] = useState(false);
  const updates = useMemo(
    () => createUpdateFlow({ shell: invokeShell, toast, log: console.error, onChecking: setChecking }),
    [],
  );
  useEffect(() => {
    updates.check(false);
  }, [updates]);
  const refreshed = agent.profile != null;
  useEffect(() => {
    updates.setInstallAllowed(refreshed && !sessionOpen);
  }, [updates, refreshed, sessionOpen]);
  const checkForUpdate = useCallback(() => updates.check(true), [updates]);

  const { refreshAll, loadProjects, setView } = agent;
  const goHome = useCallback(() => setView('home'), [setView]);
  const afterAccountCreated = useCallback(async () => {
    await refreshAll().catch(ignore);
    await loadProjects();
  }, [refreshAll, loadProjects]);

  const screen = chooseScreen({ signedIn, notice, connectionState, sessionOpen, view });
  // The theme and update buttons of the sign-in screen's and the main layout's title bars.
  const titleBarButtons = { theme, onThemeChange: cycleTheme, onCheckUpdate: checkForUpdate, checking };

  let content;
  if (screen === 'notice') {
    content = (
      <MonitoringNoticeView
        titleBar={<TitleBar title="Orvane" onClose={rawClose} />}
        notice={notice}
        busy={account.noticeBusy}
        onAcknowledge={account.acknowledgeNotice}
      />
    );
  } else if (screen === 'reconnect') {
    content = (
      <ReconnectView
        titleBar={<TitleBar title="Orvane" onClose={rawClose} />}
        profile={agent.profile}
        message={account.reconnectMessage || agent.actionError}
        busy={account.reconnecting || agent.busy}
        needsRelink={account.needsRelink || (connectionState === 'signedOut' && signedIn)}
        onReconnect={account.reconnect}
        onRelink={() => account.signInWithBrowser(null)}
        onSwitchAccount={account.switchAccount}
      />
    );
  } else if (screen === 'signin') {
    content = (
      <AuthView
        titleBar={<TitleBar title="Orvane" showBrand={false} onClose={rawClose} {...titleBarButtons} />}
        account={account}
        busy={agent.busy}
        actionError={agent.actionError}
        setActionError={agent.setActionError}
        linkPending={agent.profile?.linkPending === true}
        onAccountCreated={afterAccountCreated}
      />
    );
  } else {
    const home = view === 'home';
    content = (
      <main className="agent-tray" aria-busy={loading}>
        <TitleBar
          title={VIEW_TITLES[view]}
          onClose={() => invokeWithTimeout('close_window').catch(ignore)}
          {...titleBarButtons}
        />
        {home ? (
          <HomeView
            key="home"
            agent={agent}
            selection={selection}
            controls={controls}
            account={account}
            dialogs={dialogs}
            timeZoneSave={timeZone}
          />
        ) : (
          <div key="panel" className="agent-view settings-window view-settings" data-view={view}>
            {view === 'settings' && <SettingsView onBack={goHome} onThemeChosen={setTheme} />}
            {view === 'profile' && (
              <ProfileView
                agent={agent}
                onBack={goHome}
                onRequestTimeOff={dialogs.openTimeOff}
                onSubmitTimesheet={dialogs.submitTimesheet}
                submitting={dialogs.submittingTimesheet}
              />
            )}
          </div>
        )}
        <WorkspaceDialogs dialogs={dialogs} agent={agent} />
      </main>
    );
  }
  return <HeldWhileHidden hidden={pageHidden}>{content}</HeldWhileHidden>;
}
