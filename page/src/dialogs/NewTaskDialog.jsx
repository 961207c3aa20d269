import { useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import Dialog, { DialogButtons, ErrorBanner, Field, onEnter, useDialogWrite } from './Dialog.jsx';
import { DEFAULT_PRIORITY, PRIORITIES, newTaskArgs } from './rules.js';

const EMPTY = { title: '', estimate: '', description: '', priority: DEFAULT_PRIORITY, dueDate: '' };

/** Creates a task in `project`; `onCreated` gets the host's answer once the dialog has closed. */
export default function NewTaskDialog({ project, onClose, onCreated }) {
  const [form, setForm] = useState(EMPTY);
  const { busy: creating, error, run, running } = useDialogWrite();
  const set = (key) => (event) => setForm((f) => ({ ...f, [key]: event.target.value }));

  const allowed = !creating && form.title.trim() !== '';

  const create = () => {
    if (!project || form.title.trim() === '') return;
    run(async () => {
      const result = await invokeWithTimeout('create_task', newTaskArgs(project.id, form));
      setForm(EMPTY);
      onClose();
      onCreated(result);
    }, 'Could not create the task');
  };

  const cancel = () => {
    if (!running.current) onClose();
  };

  return (
    <Dialog heading="New task" onCancel={cancel} className="new-task-dialog">
      <p className="ws-dialog-lead">Adding a task to {project?.name || 'this project'}.</p>
      <Field label="Title">
        {(id) => (
          <input
            id={id}
            type="text"
            maxLength={200}
            placeholder="Task title"
            value={form.title}
            onChange={set('title')}
            onKeyDown={onEnter(allowed, create)}
          />
        )}
      </Field>
      <Field label="Description (optional)">
        {(id) => (
          <textarea
            id={id}
            rows={3}
            maxLength={2000}
            placeholder="What does this task involve?"
            value={form.description}
            onChange={set('description')}
          />
        )}
      </Field>
      <div className="field-row">
        <Field label="Priority">
          {(id) => (
            <select id={id} value={form.priority} onChange={set('priority')}>
              {PRIORITIES.map((p) => (
                <option key={p.value} value={p.value}>
                  {p.label}
                </option>
              ))}
            </select>
          )}
        </Field>
        <Field label="Due date (optional)">
          {(id) => <input id={id} type="date" value={form.dueDate} onChange={set('dueDate')} />}
        </Field>
      </div>
      <Field label="Estimate (hours, optional)">
        {(id) => (
          <input
            id={id}
            type="number"
            min={0}
            step={0.5}
            placeholder="e.g. 4"
            value={form.estimate}
            onChange={set('estimate')}
            onKeyDown={onEnter(allowed, create)}
          />
        )}
      </Field>
      <ErrorBanner text={error} />
      <DialogButtons
        busy={creating}
        onCancel={cancel}
        actionLabel="Create task"
        busyLabel="Creating…"
        allowed={allowed}
        onAction={create}
      />
    </Dialog>
  );
}
