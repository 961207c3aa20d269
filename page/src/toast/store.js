// The toast list: each toast owns one countdown timer that pausing and resuming only reschedule.

export const TOAST_DURATION_MS = 4000;

export const TOAST_TYPES = Object.freeze(['success', 'warning', 'error', 'message']);

export function createToastStore() {
  let nextId = 0;
  let toasts = [];
  const listeners = new Set();

  const store = {
    get toasts() {
      return toasts;
    },

    notify() {
      for (const listener of [...listeners]) listener(toasts);
    },

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    remove(id) {
      // A removed toast's timer may still fire; removing an id twice is harmless.
      toasts = toasts.filter((t) => t.id !== id);
      store.notify();
    },

    add(text, type) {
      const toast = {
        id: nextId++,
        text: String(text),
        type: TOAST_TYPES.includes(type) ? type : 'message',
        remaining: TOAST_DURATION_MS,
        start: Date.now(),
        timer: null,
        measuredHeight: null,
        pause() {
          if (toast.timer === null) return;
          clearTimeout(toast.timer);
          toast.timer = null;
          toast.remaining = Math.max(0, toast.remaining - (Date.now() - toast.start));
        },
        resume() {
          if (toast.timer !== null) return;
          toast.start = Date.now();
          toast.timer = setTimeout(() => store.remove(toast.id), toast.remaining);
        },
      };
      toast.timer = setTimeout(() => store.remove(toast.id), toast.remaining);
      toasts = [...toasts, toast];
      store.notify();
      return toast;
    },
  };
  return store;
}

export const toastStore = createToastStore();
