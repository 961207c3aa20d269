// What the sign-in, reconnect and notice screens ask the host to do, and the page state those answers leave
// behind. Every handler reloads the shared state after a success, so the screen follows the host's view.
import { useCallback, useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { toast } from '../toast/toast.js';

const ignore = () => {};

export const TEXTS = Object.freeze({
  signedIn: 'Signed in',
  signInFailed: 'Could not sign in',
  signInUnreachable: 'Could not sign in. Check your connection and try again.',
  linkFailed: 'Sign-in failed',
  linkNotReady: 'Sign-in is not ready yet. Reopen the agent and try again.',
  reconnected: 'Reconnected',
  reconnectFailed: 'Could not reconnect.',
  reconnectUnreachable: 'Could not reconnect. Try again in a moment.',
  acknowledgeFailed: 'Could not record your acknowledgement — check your connection and try again.',
});

export function useAccountActions(agent) {
  const { busy, setBusy, setActionError, refreshAll, loadProjects, loadTasks, setConnectionState, notice } = agent;
  const { clearConnectionOverride } = agent;

  // The sign-in form's fields outlive the form, so that switching account can empty them.
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [reconnecting, setReconnecting] = useState(false);
  const [reconnectMessage, setReconnectMessage] = useState(null);
  const [needsRelink, setNeedsRelink] = useState(false);
  const [noticeBusy, setNoticeBusy] = useState(false);

  const fail = useCallback(
    (text) => {
      setActionError(text);
      toast.error(text);
    },
    [setActionError],
  );

  const signInWithPassword = useCallback(async () => {
    if (busy) return;
    setActionError('');
    setBusy(true);
    let signedIn = false;
    try {
      const result = await invokeWithTimeout('sign_in_with_password', { email, password });
      if (result?.success === true) signedIn = true;
      else fail(result?.error || TEXTS.signInFailed);
    } catch {
      fail(TEXTS.signInUnreachable);
    }
    // The password is never kept, whatever the outcome.
    setPassword('');
    if (signedIn) {
      toast.success(TEXTS.signedIn);
      await refreshAll().catch(ignore);
      await loadProjects();
    }
    setBusy(false);
  }, [busy, email, password, fail, setActionError, setBusy, refreshAll, loadProjects]);

  /** The browser link, optionally through one identity provider ("provider=google", "provider=apple"). */
  const signInWithBrowser = useCallback(
    async (hint) => {
      setActionError('');
      setBusy(true);
      let answered = false;
      try {
        const result = await invokeWithTimeout('sign_in', { hint: hint ?? null });
        answered = true;
        if (result?.success !== true) fail(result?.error || TEXTS.linkFailed);
      } catch {
        fail(TEXTS.linkNotReady);
      }
      // A pending link shows in the profile, which turns the button into "Open link page".
      if (answered) await refreshAll().catch(ignore);
      setBusy(false);
    },
    [fail, setActionError, setBusy, refreshAll],
  );

  const reconnect = useCallback(async () => {
    setReconnecting(true);
    setReconnectMessage(null);
    try {
      const result = await invokeWithTimeout('reconnect');
      if (result?.success === true) {
        setNeedsRelink(false);
        setConnectionState('connected');
        clearConnectionOverride();
        toast.success(TEXTS.reconnected);
        await refreshAll().catch(ignore);
        await loadProjects();
        await loadTasks();
      } else {
        setNeedsRelink(result?.needsRelink === true);
        setReconnectMessage(result?.error || TEXTS.reconnectFailed);
      }
    } catch {
      setReconnectMessage(TEXTS.reconnectUnreachable);
    }
    setReconnecting(false);
  }, [setConnectionState, clearConnectionOverride, refreshAll, loadProjects, loadTasks]);

  const switchAccount = useCallback(async () => {
    setReconnectMessage(null);
    setEmail('');
    setPassword('');
    await invokeWithTimeout('sign_out').catch(ignore);
    await refreshAll().catch(ignore);
  }, [refreshAll]);

  const acknowledgeNotice = useCallback(async () => {
    if (!notice) return;
    setNoticeBusy(true);
    try {
      const recorded = await invokeWithTimeout('acknowledge_monitoring_notice', {
        noticeVersion: String(notice.version ?? ''),
      });
      if (recorded === true) await refreshAll().catch(ignore);
      else toast.error(TEXTS.acknowledgeFailed);
    } catch {
      toast.error(TEXTS.acknowledgeFailed);
    }
    setNoticeBusy(false);
  }, [notice, refreshAll]);

  return {
    email,
    setEmail,
    password,
    setPassword,
    signInWithPassword,
    signInWithBrowser,
    reconnecting,
    reconnectMessage,
    needsRelink,
    reconnect,
    switchAccount,
    noticeBusy,
    acknowledgeNotice,
  };
}
