import { invoke, invokeShell, SHELL } from '../bridge.js';
import { THEME_TITLES } from '../theme.js';
import Icon from './Icon.jsx';

const ignore = () => {};

function ThemeGlyph({ theme }) {
  const common = { viewBox: '0 0 20 20', width: 16, height: 16, 'aria-hidden': true, className: 'ov-icon' };
  if (theme === 'light') {
    return (
      <svg {...common} fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round">
        <circle cx="10" cy="10" r="3.4" />
        <path d="M10 2.5v1.8M10 15.7v1.8M2.5 10h1.8M15.7 10h1.8M4.7 4.7l1.3 1.3M14 14l1.3 1.3M15.3 4.7L14 6M6 14l-1.3 1.3" />
      </svg>
    );
  }
  if (theme === 'dark') {
    return (
      <svg {...common} fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinejoin="round">
        <path d="M15.8 12.6A6.6 6.6 0 0 1 7.4 4.2a6.6 6.6 0 1 0 8.4 8.4z" />
      </svg>
    );
  }
  return (
    <svg {...common} fill="none" stroke="currentColor" strokeWidth="1.7">
      <circle cx="10" cy="10" r="6.6" />
      <path d="M10 3.4a6.6 6.6 0 0 1 0 13.2z" fill="currentColor" stroke="none" />
    </svg>
  );
}

// The window has no system frame: pressing the primary button on the drag area hands the move to the shell.
export function startDrag(event) {
  if (event.button !== 0 || event.target.closest('button')) return;
  invokeShell(SHELL.startDragging).catch(ignore);
}

export default function TitleBar({
  title,
  showBrand = true,
  onClose,
  onCheckUpdate,
  checking = false,
  theme,
  onThemeChange,
}) {
  return (
    <header className="titlebar">
      <div className="titlebar-drag" data-drag-region="" onMouseDown={startDrag}>
        {showBrand && (
          <>
            <img className="titlebar-icon" src="/app-icon.ico" width="16" height="16" alt="" draggable="false" />
            <span className="titlebar-title" data-drag-region="">
              {title}
            </span>
          </>
        )}
      </div>
      <div className="titlebar-controls">
        {theme && onThemeChange && (
          <button
            type="button"
            className="titlebar-btn"
            title={THEME_TITLES[theme]}
            aria-label={THEME_TITLES[theme]}
            onClick={onThemeChange}
          >
            <ThemeGlyph theme={theme} />
          </button>
        )}
        {onCheckUpdate && (
          <button
            type="button"
            className="titlebar-btn"
            title="Check for updates"
            aria-label="Check for updates"
            disabled={checking}
            onClick={onCheckUpdate}
          >
            <Icon name="refresh" className={checking ? 'spin' : undefined} />
          </button>
        )}
        <button
          type="button"
          className="titlebar-btn"
          title="Minimize"
          aria-label="Minimize"
          onClick={() => invoke('minimize_current').catch(ignore)}
        >
          <svg className="ov-icon" viewBox="0 0 20 20" width="16" height="16" aria-hidden="true">
            <path d="M5 10.5h10" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" />
          </svg>
        </button>
        <button
          type="button"
          className="titlebar-btn titlebar-close"
          title="Close"
          aria-label="Close"
          onClick={onClose}
        >
          <Icon name="close" />
        </button>
      </div>
    </header>
  );
}
