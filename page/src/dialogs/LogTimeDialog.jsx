import { useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import { todayUtc } from '../clock.js';
import Dialog, { DialogButtons, ErrorBanner, Field, onEnter, useDialogWrite } from './Dialog.jsx';
import { canLogTime, timeEntryArgs } from './rules.js';

/** Logs time that was worked but never tracked; `onLogged` gets the seconds sent once the dialog has closed. */
export default function LogTimeDialog({ projects, teamMembers, selectedProjectId, onClose, onLogged }) {
  const [form, setForm] = useState(() => ({
    memberId: '',
    projectId: selectedProjectId || '',
    date: todayUtc(),
    hours: '',
    description: '',
  }));
  const { busy: saving, error, run, running } = useDialogWrite();
  const set = (key) => (event) => setForm((f) => ({ ...f, [key]: event.target.value }));

  const allowed = canLogTime({ ...form, saving });
  const members = Array.isArray(teamMembers) ? teamMembers : [];

  const save = () => {
    if (!canLogTime({ ...form, saving: false })) return;
    const args = timeEntryArgs(form);
    run(async () => {
      await invokeWithTimeout('create_time_entry', args);
      onClose();
      onLogged(args.durationSeconds);
    }, 'Could not save the time entry');
  };

  const cancel = () => {
    if (!running.current) onClose();
  };

  return (
    <Dialog heading="Log time" onCancel={cancel} className="log-time-dialog">
      <p className="ws-dialog-lead">Time that was worked but never tracked.</p>
      {members.length > 0 && (
        <Field label="Member">
          {(id) => (
            <select id={id} value={form.memberId} onChange={set('memberId')}>
              <option value="">Me</option>
              {members.map((m) => (
                <option key={m.memberId} value={m.memberId}>
                  {m.name}
                </option>
              ))}
            </select>
          )}
        </Field>
      )}
      <Field label="Project">
        {(id) => (
          <select id={id} name="project" value={form.projectId} onChange={set('projectId')}>
            <option value="">Select a project…</option>
            {projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        )}
      </Field>
      <div className="field-row">
        <Field label="Date">{(id) => <input id={id} type="date" value={form.date} onChange={set('date')} />}</Field>
        <Field label="Hours">
          {(id) => (
            <input
              id={id}
              name="hours"
              type="number"
              min={0}
              step={0.25}
              placeholder="e.g. 1.5"
              value={form.hours}
              onChange={set('hours')}
            />
          )}
        </Field>
      </div>
      <Field label="What was worked on">
        {(id) => (
          <input
            id={id}
            type="text"
            maxLength={500}
            placeholder="Optional"
            value={form.description}
            onChange={set('description')}
            onKeyDown={onEnter(allowed, save)}
          />
        )}
      </Field>
      <ErrorBanner text={error} />
      <DialogButtons
        busy={saving}
        onCancel={cancel}
        actionLabel="Log time"
        busyLabel="Saving…"
        allowed={allowed}
        onAction={save}
      />
    </Dialog>
  );
}
