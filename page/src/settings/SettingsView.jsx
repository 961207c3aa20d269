// The member's preferences, the log file and its folder. Saving sends the whole loaded preferences with one
// field replaced and keeps the host's answer, so the view always shows what was stored.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge.js';
import { applyThemeClass } from '../theme.js';
import { toast } from '../toast/toast.js';
import BackHeader from '../app/BackHeader.jsx';
import Icon from '../app/Icon.jsx';
import ToggleSwitch from './ToggleSwitch.jsx';
import './settings.css';

export const SAVED_MARK_MS = 1600;

const THEME_CHOICES = [
  ['system', 'System'],
  ['light', 'Light'],
  ['dark', 'Dark'],
];

function SwitchRow({ title, line, field, settings, savedField, disabled, onSave }) {
  const checked = settings?.preferences?.[field] === true;
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-title">
          {title}
          {savedField === field && (
            <span className="saved-mark">
              <Icon name="check" /> Saved
            </span>
          )}
        </div>
        <div className="settings-row-line">{line}</div>
      </div>
      <ToggleSwitch checked={checked} label={title} disabled={disabled} onChange={(value) => onSave(field, value)} />
    </div>
  );
}

export default function SettingsView({ onBack, onThemeChosen }) {
  const [settings, setSettings] = useState(null);
  const [saving, setSaving] = useState(false);
  const [savedField, setSavedField] = useState('');
  const current = useRef(null);
  const saveCount = useRef(0);
  const markTimer = useRef(null);

  useEffect(() => {
    let live = true;
    invoke('get_app_settings').then(
      (loaded) => {
        if (!live) return;
        current.current = loaded;
        setSettings(loaded);
      },
      (err) => console.error('settings load failed', err),
    );
    return () => {
      live = false;
      clearTimeout(markTimer.current);
    };
  }, []);

  const save = useCallback(async (field, value) => {
    const loaded = current.current;
    if (!loaded) return;
    setSaving(true);
    try {
      const stored = await invoke('save_preferences', { preferences: { ...loaded.preferences, [field]: value } });
      current.current = stored;
      setSettings(stored);
      setSavedField(field);
      const count = ++saveCount.current;
      clearTimeout(markTimer.current);
      markTimer.current = setTimeout(() => {
        if (saveCount.current === count) setSavedField('');
      }, SAVED_MARK_MS);
    } catch {
      toast.error('Could not save this setting.');
    } finally {
      setSaving(false);
    }
  }, []);

  const chooseTheme = (theme) => {
    applyThemeClass(theme);
    onThemeChosen?.(theme);
    save('theme', theme);
  };

  const disabled = saving || !settings;
  const theme = settings?.preferences?.theme;
  const logPath = settings?.logPath || '';
  const rowProps = { settings, savedField, disabled, onSave: save };

  return (
    <div className="settings-body">
      <BackHeader title="Settings" onBack={onBack} />

      <section className="settings-card">
        <h2 className="settings-card-title">Appearance</h2>
        <div className="settings-row">
          <div className="settings-row-text">
            <div className="settings-row-title">
              Theme
              {savedField === 'theme' && (
                <span className="saved-mark">
                  <Icon name="check" /> Saved
                </span>
              )}
            </div>
            <div className="settings-row-line">Matches the dashboard’s light and dark themes</div>
          </div>
          <div className="segmented" role="group" aria-label="Theme">
            {THEME_CHOICES.map(([value, label]) => (
              <button
                key={value}
                type="button"
                className={theme === value ? 'segment active' : 'segment'}
                aria-pressed={theme === value}
                disabled={disabled}
                onClick={() => chooseTheme(value)}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
      </section>

      <section className="settings-card">
        <h2 className="settings-card-title">Startup</h2>
        <SwitchRow title="Launch at login" line="Open when you log in" field="launchAtLogin" {...rowProps} />
        <SwitchRow title="Start in tray" line="Hide the window on launch" field="startHidden" {...rowProps} />
        <SwitchRow title="Auto sign-in" line="Open the browser link when signed out" field="autoSignIn" {...rowProps} />
      </section>

      <section className="settings-card">
        <h2 className="settings-card-title">Window</h2>
        <SwitchRow
          title="Keep running in tray"
          line="Closing the window hides it instead of quitting"
          field="closeToTray"
          {...rowProps}
        />
        {settings?.preferences?.closeToTray === true && (
          <p className="settings-note">
            <Icon name="info" />
            <span>
              Tracking keeps running when the window is closed. Use <b>Quit</b> in the tray to stop it.
            </span>
          </p>
        )}
      </section>

      <section className="settings-card">
        <h2 className="settings-card-title">Diagnostics</h2>
        <div className="settings-row-title">Log file</div>
        <code className="settings-code">{logPath || '—'}</code>
        <button
          type="button"
          className="btn btn-secondary settings-open-log"
          disabled={!logPath}
          onClick={() => invoke('open_log_file').catch(() => toast.message('No log file yet'))}
        >
          <Icon name="external" />
          Open log file
        </button>
      </section>
    </div>
  );
}
