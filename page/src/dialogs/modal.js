// Keyboard rules of a modal card: focus starts on its first field and stays inside it (Tab and Shift+Tab
// wrap around), Escape does what its cancel button does, and closing gives focus back to whatever opened it.
import { useLayoutEffect, useRef } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// The elements of the card that Tab can reach, in document order.
const focusableIn = (card) => [...card.querySelectorAll(FOCUSABLE)];

// Where Tab goes from the focused element: null lets the browser move on inside the card; otherwise the
// element to focus instead, wrapping at either end and coming back in when focus is outside the card.
function nextFocus(items, active, backwards, inside) {
  const at = inside ? items.indexOf(active) : -1;
  if (backwards) return at <= 0 ? items[items.length - 1] : null;
  return at === -1 || at === items.length - 1 ? items[0] : null;
}

/**
 * Makes the element of `ref` a modal card for the keyboard while it is mounted. `onEscape` is the card's
 * cancel; pass null while cancelling is not allowed (Escape then does nothing).
 */
export function useModalKeys(ref, onEscape) {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useLayoutEffect(() => {
    const card = ref.current;
    if (!card) return undefined;
    const opener = document.activeElement;
    (focusableIn(card)[0] ?? card).focus();

    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        escape.current?.();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableIn(card);
      const active = document.activeElement;
      const target = items.length ? nextFocus(items, active, event.shiftKey, card.contains(active)) : card;
      if (target === null) return;
      event.preventDefault();
      target.focus();
    };
    // Focus that lands behind the backdrop (a click on it, a script) comes back to the card.
    const onFocusIn = (event) => {
      if (!card.contains(event.target)) (focusableIn(card)[0] ?? card).focus();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn);
      if (opener instanceof HTMLElement && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, [ref]);
}
