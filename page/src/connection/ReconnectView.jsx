// The screen in front of the home view while the service cannot be reached or this device must be linked
// again, and no session is open.
import { useState } from 'react';
import { initialsOf } from '../format.js';

function Avatar({ url, name }) {
  const [failedUrl, setFailedUrl] = useState(null);
  const usable = url && url !== failedUrl;
  return (
    <div className="reconnect-avatar">
      {usable ? (
        <img src={url} alt="" referrerPolicy="no-referrer" draggable="false" onError={() => setFailedUrl(url)} />
      ) : (
        <span>{initialsOf(name)}</span>
      )}
    </div>
  );
}

/** The primary button's label when nothing runs: the member's first name, when there is one. */
export function continueLabel(name) {
  const first = String(name ?? '').trim().split(/\s+/)[0];
  return first ? `Continue as ${first}` : 'Welcome back';
}

export const RECONNECT_TEXTS = Object.freeze({
  unlinked: 'This device is no longer linked to your account.',
  idle: 'Your session went idle. Reconnect to pick up where you left off.',
});

export default function ReconnectView({ titleBar, profile, message, busy, needsRelink, onReconnect, onRelink, onSwitchAccount }) {
  const name = profile?.name || '';
  const shownName = name || 'Welcome back';
  const text = message || (needsRelink ? RECONNECT_TEXTS.unlinked : RECONNECT_TEXTS.idle);
  let primary = continueLabel(name);
  if (busy) primary = 'Reconnecting…';
  else if (needsRelink) primary = 'Link this device again';
  return (
    <main className="agent-tray view-home screen screen-reconnect">
      {titleBar}
      <section className="reconnect-body">
        <div className="reconnect-card">
          <Avatar url={profile?.avatarUrl} name={shownName} />
          <h2>{shownName}</h2>
          <p className="reconnect-text" role="status">
            {text}
          </p>
          <button
            type="button"
            className="btn btn-primary reconnect-primary"
            disabled={busy}
            onClick={needsRelink ? onRelink : onReconnect}
          >
            {primary}
          </button>
          <button type="button" className="auth-link reconnect-switch" disabled={busy} onClick={onSwitchAccount}>
            Not you? Switch account →
          </button>
        </div>
      </section>
    </main>
  );
}
