// Who is signed in, their work-hour limits and standing, their recent screenshots, and "Log out".
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { formatShotTime, initialsOf } from '../format.js';
import { toast } from '../toast/toast.js';
import BackHeader from '../app/BackHeader.jsx';
import ShotPreview from '../screenshots/ShotPreview.jsx';
import { useScreenshotImages } from '../screenshots/useScreenshotImages.js';
import {
  formatDays,
  formatMoney,
  isDraftTimesheet,
  limitTile,
  statusTone,
  teamsText,
  timesheetBadge,
} from './format.js';
import '../settings/settings.css';
import './profile.css';

export const GALLERY_LIMIT = 12;
export const SIGN_OUT_FAILED = 'Could not sign out. Try again.';

const badgeClass = (tone) => (tone === 'neutral' ? 'badge' : `badge ${tone}`);

function Identity({ memberProfile, profile }) {
  const name = memberProfile?.name || profile?.name || 'Not signed in';
  const email = memberProfile?.email || profile?.email || '';
  const avatar = memberProfile?.avatarUrl || profile?.avatarUrl || '';
  const role = memberProfile?.role;
  const status = memberProfile?.status;
  return (
    <section className="settings-card profile-identity">
      <div className="profile-head">
        {avatar ? (
          <img className="profile-avatar" src={avatar} alt="" draggable="false" />
        ) : (
          <div className="profile-avatar profile-initials">{initialsOf(name)}</div>
        )}
        <div className="profile-who">
          <h2 className="profile-name">{name}</h2>
          {email && <div className="profile-email">{email}</div>}
          <div className="profile-badges">
            {role && <span className="badge">{role}</span>}
            {status && <span className={badgeClass(statusTone(status))}>{status}</span>}
          </div>
        </div>
      </div>
      {memberProfile ? (
        <dl className="profile-details">
          {memberProfile.dateAdded && (
            <>
              <dt>Member since</dt>
              <dd>{memberProfile.dateAdded}</dd>
            </>
          )}
          {memberProfile.phone && (
            <>
              <dt>Phone</dt>
              <dd>{memberProfile.phone}</dd>
            </>
          )}
          <dt>Teams</dt>
          <dd>{teamsText(memberProfile.teams)}</dd>
        </dl>
      ) : (
        <p className="profile-loading">Loading…</p>
      )}
    </section>
  );
}

function LimitTile({ label, hours, used }) {
  const tile = limitTile(label, hours, used);
  return (
    <div className="stat-tile profile-limit">
      <div className="profile-limit-label">{tile.label}</div>
      <div className="profile-limit-value">{tile.value}</div>
      <div className={tile.warning ? 'capacity slim warning' : 'capacity slim'}>
        <div className="capacity-fill" style={{ width: `${tile.percent}%` }} />
      </div>
    </div>
  );
}

function Limits({ limits }) {
  let note = null;
  if (limits?.isMakeupDay) {
    note = <p className="profile-note warning">Today is a scheduled makeup day — tracking is allowed.</p>;
  } else if (limits && limits.workingToday === false) {
    note = <p className="profile-note bad">Today is not a scheduled working day — tracking is disabled.</p>;
  }
  let body;
  if (!limits) body = <p className="profile-loading">Loading…</p>;
  else if (limits.usesShifts) body = <p>Your hours are scheduled by shifts instead of a daily or weekly cap.</p>;
  else
    body = (
      <div className="profile-tiles">
        <LimitTile label="Daily" hours={limits.dailyHours} used={limits.workedTodaySeconds} />
        <LimitTile label="Weekly" hours={limits.weeklyHours} used={limits.workedWeekSeconds} />
      </div>
    );
  return (
    <section className="settings-card">
      <h2 className="settings-card-title">Work-hour limits</h2>
      {note}
      {body}
    </section>
  );
}

function Standing({ self, onRequestTimeOff, onSubmitTimesheet, submitting }) {
  const timeOff = Array.isArray(self?.timeOff) ? self.timeOff : [];
  const timesheet = self?.timesheet ?? null;
  const earnings = self?.earnings ?? null;
  const paid = earnings?.hourlyRate > 0;
  if (!timeOff.length && !timesheet && !paid) return null;
  const badge = timesheet ? timesheetBadge(timesheet.status) : null;
  return (
    <section className="settings-card">
      <h2 className="settings-card-title">Your standing</h2>
      {timeOff.length > 0 && (
        <>
          {timeOff.map((entry) => (
            <div className="profile-row" key={entry.policyId || entry.policyName}>
              <span>{entry.policyName}</span>
              <span className="profile-row-value">
                {formatDays(entry.balanceDays)}
                {entry.entitlementDays > 0 && ` of ${formatDays(entry.entitlementDays)}`}
              </span>
            </div>
          ))}
          <button type="button" className="btn btn-secondary profile-action" disabled={!onRequestTimeOff} onClick={onRequestTimeOff}>
            Request time off
          </button>
        </>
      )}
      {timesheet && (
        <>
          <div className="profile-row">
            <span>Latest timesheet</span>
            <span className={badgeClass(badge.tone)}>{badge.label}</span>
          </div>
          <div className="profile-row">
            <span>Period</span>
            <span className="profile-row-value">
              {timesheet.periodStart} — {timesheet.periodEnd}
            </span>
          </div>
          {isDraftTimesheet(timesheet.status) && (
            <button
              type="button"
              className="btn btn-primary profile-action"
              disabled={!onSubmitTimesheet || submitting}
              onClick={onSubmitTimesheet}
            >
              {submitting ? 'Submitting…' : 'Submit timesheet'}
            </button>
          )}
        </>
      )}
      {paid && (
        <div className="profile-tiles">
          <div className="stat-tile profile-limit">
            <div className="profile-limit-label">Earned this week</div>
            <div className="profile-money">{formatMoney(earnings.weekAmount, earnings.currency)}</div>
          </div>
          <div className="stat-tile profile-limit">
            <div className="profile-limit-label">Earned this month</div>
            <div className="profile-money">{formatMoney(earnings.monthAmount, earnings.currency)}</div>
          </div>
        </div>
      )}
    </section>
  );
}

function ScreenshotGallery({ shots, timeZone, selectedId, image, onChoose }) {
  if (!shots.length) return null;
  return (
    <section className="settings-card">
      <h2 className="settings-card-title">Your recent screenshots</h2>
      <p className="settings-row-line">
        Captured from this account while tracking. Only you and whoever your organization allows can see these.
      </p>
      <div className="profile-chips">
        {shots.map((shot, index) => {
          const when = formatShotTime(shot.capturedAt, timeZone);
          return (
            <button
              key={shot.id || index}
              type="button"
              className={shot.id === selectedId ? 'shot-chip active' : 'shot-chip'}
              style={{ '--index': index }}
              title={when || 'Screenshot'}
              onClick={() => onChoose(shot.id)}
            >
              {when || '—'}
            </button>
          );
        })}
      </div>
      {selectedId && (
        <ShotPreview url={image.url} failed={image.failed} alt="Your captured screenshot" className="profile-shot" />
      )}
    </section>
  );
}

export default function ProfileView({ agent, onBack, onRequestTimeOff, onSubmitTimesheet, submitting = false }) {
  const { memberProfile, profile, preferredTimeZone, signedIn, setView, refreshAll } = agent;
  const { memberLimits, workspace } = agent.figures;
  const [shots, setShots] = useState([]);
  const [selectedId, setSelectedId] = useState('');
  const [signingOut, setSigningOut] = useState(false);
  const { fetchImage, imageOf } = useScreenshotImages();
  // Answers belong to the sign-in they were asked under and to this view being open.
  const generation = useRef(0);

  useEffect(() => {
    const asked = ++generation.current;
    setShots([]);
    setSelectedId('');
    if (!signedIn) return undefined;
    invokeWithTimeout('get_my_screenshots', { limit: GALLERY_LIMIT })
      .catch(() => [])
      .then((list) => {
        if (asked === generation.current) setShots(Array.isArray(list) ? list : []);
      });
    return () => {
      generation.current += 1;
    };
  }, [signedIn]);

  const choose = useCallback(
    (id) => {
      setSelectedId(id);
      const asked = generation.current;
      fetchImage(id, { wanted: () => asked === generation.current });
    },
    [fetchImage],
  );

  const signOut = useCallback(async () => {
    setSigningOut(true);
    agent.setActionError('');
    try {
      await invokeWithTimeout('sign_out');
      setView('home');
      refreshAll().catch(() => {});
    } catch {
      agent.setActionError(SIGN_OUT_FAILED);
      toast.error(SIGN_OUT_FAILED);
    } finally {
      setSigningOut(false);
    }
  }, [agent, setView, refreshAll]);

  const timeZone = memberProfile?.timezone || preferredTimeZone || undefined;

  return (
    <div className="settings-body">
      <BackHeader title="Profile" onBack={onBack} />
      <Identity memberProfile={memberProfile} profile={profile} />
      <Limits limits={memberLimits} />
      <Standing
        self={workspace?.self}
        onRequestTimeOff={onRequestTimeOff}
        onSubmitTimesheet={onSubmitTimesheet}
        submitting={submitting}
      />
      <ScreenshotGallery
        shots={shots}
        timeZone={timeZone}
        selectedId={selectedId}
        image={imageOf(selectedId)}
        onChoose={choose}
      />
      <button type="button" className="btn btn-danger profile-sign-out" disabled={signingOut} onClick={signOut}>
        {signingOut ? 'Signing out…' : 'Log out'}
      </button>
    </div>
  );
}
