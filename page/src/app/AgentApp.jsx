import { useCallback, useEffect, useRef, useState } from 'react';
import { HOST_EVENTS, invoke, invokeWithTimeout, onHostEvent } from '../bridge.js';
import { chooseScreen, isSessionOpen, VIEW_TITLES } from '../screens.js';
import { applyThemeClass, isValidTheme, nextTheme } from '../theme.js';
import { toast } from '../toast/toast.js';
import { notifyDesktop } from '../notify/desktop.js';
import { createConnectionWatch } from '../notify/rules.js';
import TitleBar from './TitleBar.jsx';

const ignore = () => {};

const rawClose = () => invoke('close_window').catch(ignore);

// The screens and views below are filled in by their own modules; until then they keep their frame only.
function ScreenFrame({ className, children }) {
  return <section className={`screen ${className}`}>{children}</section>;
}

export default function AgentApp() {
  const [profile, setProfile] = useState(null);
  const [linkStatus, setLinkStatus] = useState(null);
  const [session, setSession] = useState(null);
  const [connectionState, setConnectionState] = useState('connected');
  const [notice, setNotice] = useState(null);
  const [paused, setPaused] = useState(false);
  const [loading, setLoading] = useState(true);
  const [view, setView] = useState('home');
  const [theme, setTheme] = useState('system');

  const refreshAll = useCallback(async () => {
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
    setProfile(profileR.value);
    setLinkStatus(linkR.value);
    setConnectionState(connectionR.status === 'fulfilled' ? connectionR.value : 'connected');
    setPaused(pausedR.status === 'fulfilled' ? Boolean(pausedR.value) : false);
    if (sessionR.status === 'fulfilled' && sessionR.value != null) setSession(sessionR.value);
    if (noticeR.status === 'fulfilled') setNotice(noticeR.value ?? null);
    setLoading(false);
  }, []);

  const refreshing = useRef(false);
  const refreshOnce = useCallback(() => {
    if (refreshing.current) return Promise.resolve();
    refreshing.current = true;
    return refreshAll()
      .catch(ignore)
      .finally(() => {
        refreshing.current = false;
      });
  }, [refreshAll]);

  useEffect(() => {
    refreshOnce().finally(() => setLoading(false));
    invokeWithTimeout('get_app_settings')
      .then((settings) => {
        const stored = settings?.preferences?.theme;
        if (stored && isValidTheme(stored)) setTheme(stored);
      })
      .catch(ignore);
    const offStatus = onHostEvent(HOST_EVENTS.status, () => refreshOnce());
    const offWarning = onHostEvent(HOST_EVENTS.warning, (detail) => {
      if (typeof detail === 'string' && detail) toast.warning(detail);
    });
    return () => {
      offStatus();
      offWarning();
    };
  }, [refreshOnce]);

  const connectionWatch = useRef(null);
  useEffect(() => {
    connectionWatch.current = createConnectionWatch(notifyDesktop);
    return () => connectionWatch.current.dispose();
  }, []);
  useEffect(() => {
    connectionWatch.current.update(connectionState);
  }, [connectionState]);

  const cycleTheme = useCallback(() => {
    const chosen = nextTheme(theme);
    applyThemeClass(chosen);
    setTheme(chosen);
    invokeWithTimeout('get_app_settings')
      .then((settings) =>
        invokeWithTimeout('save_preferences', { preferences: { ...settings.preferences, theme: chosen } }),
      )
      .catch(() => toast.error('Could not save your theme preference.'));
  }, [theme]);

  const signedIn = profile?.signedIn === true;
  const screen = chooseScreen({
    signedIn,
    notice,
    connectionState,
    sessionOpen: isSessionOpen(session, linkStatus, paused),
    view,
  });

  if (screen === 'notice' || screen === 'reconnect') {
    return (
      <ScreenFrame className={`screen-${screen}`}>
        <TitleBar title="Orvane" onClose={rawClose} />
      </ScreenFrame>
    );
  }
  if (screen === 'signin') {
    return (
      <ScreenFrame className="screen-signin">
        <TitleBar title="Orvane" showBrand={false} onClose={rawClose} theme={theme} onThemeChange={cycleTheme} />
      </ScreenFrame>
    );
  }

  const home = view === 'home';
  return (
    <main className="agent-tray" aria-busy={loading}>
      <TitleBar
        title={VIEW_TITLES[view]}
        onClose={() => invokeWithTimeout('close_window').catch(ignore)}
        theme={theme}
        onThemeChange={cycleTheme}
      />
      <div
        key={home ? 'home' : 'panel'}
        className={`agent-view ${home ? 'view-home' : 'settings-window view-settings'}`}
        data-view={view}
      />
    </main>
  );
}
