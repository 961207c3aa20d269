import { useId, useRef, useState } from 'react';
import Icon from '../app/Icon.jsx';
import { useModalKeys } from './modal.js';
import { failureText } from '../bridge.js';

/**
 * A modal card on the dimmed backdrop, labelled by its heading; its first field takes focus and Escape runs
 * `onCancel`.
 */
export default function Dialog({ heading, className, onCancel, children }) {
  const headingId = useId();
  const card = useRef(null);
  useModalKeys(card, onCancel);
  return (
    <div className="ov-dialog-backdrop">
      <div
        ref={card}
        tabIndex={-1}
        className={className ? `ov-dialog ws-dialog ${className}` : 'ov-dialog ws-dialog'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
      >
        <h2 id={headingId} className="ws-dialog-heading">
          {heading}
        </h2>
        {children}
      </div>
    </div>
  );
}

export function Field({ label, children }) {
  const id = useId();
  return (
    <div className="ws-field">
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

export function ErrorBanner({ text }) {
  if (!text) return null;
  return (
    <p className="ws-error" role="alert">
      <Icon name="error" />
      {text}
    </p>
  );
}

/** Enter in a single-line field runs `action` when it may run. */
export const onEnter = (allowed, action) => (event) => {
  if (event.key !== 'Enter' || event.nativeEvent?.isComposing) return;
  event.preventDefault();
  if (allowed) action();
};

export function DialogButtons({ busy, cancelLabel = 'Cancel', onCancel, actionLabel, busyLabel, allowed, onAction }) {
  return (
    <div className="ws-dialog-buttons">
      <button type="button" className="btn btn-secondary" disabled={busy} onClick={onCancel}>
        {cancelLabel}
      </button>
      <button type="button" className="btn btn-primary" disabled={!allowed} onClick={onAction}>
        {busy ? busyLabel : actionLabel}
      </button>
    </div>
  );
}

/**
 * One write at a time from a dialog: `run(write, fallback)` sets busy and clears the error, awaits `write`,
 * and on a failure shows its text; busy ends in every case.
 */
export function useDialogWrite() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  const run = async (write, fallback) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await write();
    } catch (failure) {
      setError(failureText(failure, fallback));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, error, run, running };
}
