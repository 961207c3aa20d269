// Theme classes on the root element; "system" sets none and the style sheet follows the system's scheme.

export const THEMES = Object.freeze(['system', 'light', 'dark']);

export const THEME_TITLES = Object.freeze({
  system: 'Theme: follows system',
  light: 'Theme: light',
  dark: 'Theme: dark',
});

export function isValidTheme(theme) {
  return THEMES.includes(theme);
}

export function nextTheme(theme) {
  return THEMES[(THEMES.indexOf(theme) + 1) % THEMES.length];
}

export function applyThemeClass(theme, root = document.documentElement) {
  root.classList.remove('theme-light', 'theme-dark');
  if (theme === 'light') root.classList.add('theme-light');
  else if (theme === 'dark') root.classList.add('theme-dark');
}
