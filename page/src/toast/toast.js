import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { toastStore } from './store.js';
import Toaster from './Toaster.jsx';

let mounted = false;

// The toast layer lives in its own element and React root, so it survives whatever the page renders.
function ensureToaster() {
  if (mounted || typeof document === 'undefined') return;
  mounted = true;
  const host = document.createElement('div');
  host.className = 'ov-toaster-host';
  document.body.appendChild(host);
  createRoot(host).render(createElement(Toaster, { store: toastStore }));
}

function show(type) {
  return (text) => {
    ensureToaster();
    return toastStore.add(text, type);
  };
}

export const toast = Object.freeze({
  message: show('message'),
  success: show('success'),
  warning: show('warning'),
  error: show('error'),
});
