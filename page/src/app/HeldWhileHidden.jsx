// While the window is hidden or minimised nothing of the page is drawn, yet the timed reloads keep changing
// the app's state every few seconds (a session's counters, today's figures). The views wait: they render once,
// with the latest state, when the page shows again. The app's own hooks (tray line, countdowns, notifications)
// run as before, since they live above this boundary.
import { memo, useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { documentVisibility } from '../tracking/counters.js';

/** Whether the page is hidden, followed through "visibilitychange". */
export function usePageHidden() {
  const [hidden, setHidden] = useState(() => documentVisibility().hidden());
  useEffect(() => {
    const visibility = documentVisibility();
    return visibility.onChange(() => {
      if (visibility.hidden()) {
        setHidden(true);
        return;
      }
      // Committed at once, so the window's first frame doesn't show the state the page was hidden with.
      flushSync(() => setHidden(false));
    });
  }, []);
  return hidden;
}

function Held({ children }) {
  return children;
}

/** Renders `children`, except while `hidden` was and stays true: then what was last rendered stands. */
const HeldWhileHidden = memo(Held, (previous, next) => previous.hidden && next.hidden);

export default HeldWhileHidden;
