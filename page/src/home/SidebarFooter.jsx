import { useState } from 'react';
import Icon from '../app/Icon.jsx';
import { initialsOf } from '../format.js';

/** The status dot: its tone and its title. */
export function statusDot({ loading, connectionState, tracking, paused, signedIn }) {
  if (loading) return { tone: 'checking', title: 'Checking…' };
  if (connectionState === 'disconnected') return { tone: 'warning', title: 'Offline' };
  if (tracking) return { tone: 'live', title: 'Tracking' };
  if (paused) return { tone: 'paused', title: 'On a break' };
  return signedIn ? { tone: 'ready', title: 'Ready' } : { tone: 'off', title: 'Not linked' };
}

/** The avatar; a URL that failed to load shows the initials until a different URL comes. */
function Avatar({ url, fallback }) {
  const [failedUrl, setFailedUrl] = useState(null);
  if (!url || failedUrl === url) return <span className="avatar avatar-initials">{fallback}</span>;
  return (
    <img
      className="avatar"
      src={url}
      alt=""
      referrerPolicy="no-referrer"
      draggable={false}
      onError={() => setFailedUrl(url)}
    />
  );
}

export default function SidebarFooter({ agent }) {
  const { loading, profile, memberProfile, signedIn, setView } = agent;
  const displayName = loading ? 'Loading…' : profile?.name || 'Not signed in';
  const footerName = memberProfile?.name || displayName;
  const email = memberProfile?.email || profile?.email || '';
  const role = memberProfile?.role || '';
  const dot = statusDot(agent);
  return (
    <div className="sidebar-footer">
      <button
        type="button"
        className="footer-profile"
        title="View profile"
        disabled={!signedIn}
        onClick={() => setView('profile')}
      >
        <span className="footer-avatar">
          <Avatar url={profile?.avatarUrl} fallback={signedIn ? initialsOf(displayName) : 'OV'} />
          <span className={`status-dot ${dot.tone}`} title={dot.title} />
        </span>
        <span className="footer-who">
          <span className="footer-name">{signedIn ? footerName : 'Signed out'}</span>
          {email && <span className="footer-email">{email}</span>}
        </span>
        {role && <span className="badge neutral footer-role">{role}</span>}
      </button>
      <button
        type="button"
        className="icon-btn footer-settings"
        title="Settings"
        aria-label="Settings"
        onClick={() => setView('settings')}
      >
        <Icon name="gear" />
      </button>
    </div>
  );
}
