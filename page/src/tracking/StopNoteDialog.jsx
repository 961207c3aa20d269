import { useRef } from 'react';
import { useModalKeys } from '../dialogs/modal.js';
import { STOP_NOTE_MAX } from './useTracking.js';

/**
 * Asks for what was worked on before a project that wants a note lets the timer stop. The note takes focus;
 * Escape keeps tracking, as its button does.
 */
export default function StopNoteDialog({ note, onNoteChange, busy, onKeepTracking, onStop }) {
  const card = useRef(null);
  useModalKeys(card, busy ? null : onKeepTracking);
  const blank = note.trim() === '';
  return (
    <div className="ov-dialog-backdrop">
      <div
        ref={card}
        tabIndex={-1}
        className="ov-dialog stop-note-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="What did you work on?"
      >
        <h2>What did you work on?</h2>
        <p>This project asks for a short note before the timer stops.</p>
        <textarea
          rows={3}
          maxLength={STOP_NOTE_MAX}
          value={note}
          placeholder="e.g. Called 12 leads, 3 follow-ups booked"
          onChange={(e) => onNoteChange(e.target.value)}
        />
        <div className="field-row dialog-buttons">
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={onKeepTracking}>
            Keep tracking
          </button>
          <button type="button" className="btn btn-danger" disabled={busy || blank} onClick={onStop}>
            {busy ? 'Stopping…' : 'Stop tracking'}
          </button>
        </div>
      </div>
    </div>
  );
}
