import './scheduling.js';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import AppCrashBoundary from './app/AppCrashBoundary.jsx';
import AppRoot from './app/AppRoot.jsx';
import { invoke } from './bridge.js';
import { applyThemeClass, isValidTheme } from './theme.js';
import './styles.css';

window.addEventListener('error', (event) => {
  console.error('Uncaught error:', event.message, event.filename, event.lineno);
});
window.addEventListener('unhandledrejection', (event) => {
  console.error('Unhandled promise rejection:', event.reason);
});

// The stored theme is applied as soon as the host answers, without holding up the first render.
invoke('get_app_settings')
  .then((settings) => {
    const theme = settings?.preferences?.theme;
    if (isValidTheme(theme)) applyThemeClass(theme);
  })
  .catch(() => {});

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <AppCrashBoundary>
      <AppRoot />
    </AppCrashBoundary>
  </StrictMode>,
);
