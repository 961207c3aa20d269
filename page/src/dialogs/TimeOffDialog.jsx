import { useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { todayUtc } from '../clock.js';
import Dialog, { DialogButtons, ErrorBanner, Field, onEnter, useDialogWrite } from './Dialog.jsx';
import { canRequestTimeOff, endBeforeStart, preselectedPolicy } from './rules.js';

/** Asks for time off under one of the member's policies; `onSent` runs once the dialog has closed. */
export default function TimeOffDialog({ timeOff, onClose, onSent }) {
  const [form, setForm] = useState(() => {
    const today = todayUtc();
    return { policyId: preselectedPolicy(timeOff), startDate: today, endDate: today, note: '' };
  });
  const { busy: sending, error, run, running } = useDialogWrite();
  const set = (key) => (event) => setForm((f) => ({ ...f, [key]: event.target.value }));

  const policies = Array.isArray(timeOff) ? timeOff : [];
  const allowed = canRequestTimeOff({ ...form, sending });

  const send = () => {
    if (!canRequestTimeOff({ ...form, sending: false })) return;
    const { policyId, startDate, endDate } = form;
    run(async () => {
      await invokeWithTimeout('request_time_off', { policyId, startDate, endDate, note: form.note.trim() });
      onClose();
      onSent();
    }, 'Could not submit the request');
  };

  const cancel = () => {
    if (!running.current) onClose();
  };

  return (
    <Dialog heading="Request time off" onCancel={cancel} className="time-off-dialog">
      <p className="ws-dialog-lead">Goes to whoever approves leave for you.</p>
      <Field label="Policy">
        {(id) => (
          <select id={id} value={form.policyId} onChange={set('policyId')}>
            <option value="">Select a policy…</option>
            {policies.map((p) => (
              <option key={p.policyId} value={p.policyId}>
                {p.policyName}
              </option>
            ))}
          </select>
        )}
      </Field>
      <div className="field-row">
        <Field label="From">{(id) => <input id={id} type="date" value={form.startDate} onChange={set('startDate')} />}</Field>
        <Field label="To">{(id) => <input id={id} type="date" value={form.endDate} onChange={set('endDate')} />}</Field>
      </div>
      {endBeforeStart(form.startDate, form.endDate) && (
        <p className="ws-warning">The end date can't be before the start date.</p>
      )}
      <Field label="Note">
        {(id) => (
          <input
            id={id}
            type="text"
            maxLength={500}
            placeholder="Optional"
            value={form.note}
            onChange={set('note')}
            onKeyDown={onEnter(allowed, send)}
          />
        )}
      </Field>
      <ErrorBanner text={error} />
      <DialogButtons
        busy={sending}
        onCancel={cancel}
        actionLabel="Send request"
        busyLabel="Sending…"
        allowed={allowed}
        onAction={send}
      />
    </Dialog>
  );
}
