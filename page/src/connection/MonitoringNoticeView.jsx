// The monitoring notice a signed-in member must acknowledge before tracking.

export default function MonitoringNoticeView({ titleBar, notice, busy, onAcknowledge }) {
  return (
    <main className="agent-tray view-home screen screen-notice">
      {titleBar}
      <section className="notice-body">
        <div className="notice-card">
          <h2>Before you start tracking</h2>
          <pre className="notice-text" tabIndex={0}>
            {notice?.text ?? ''}
          </pre>
          <button type="button" className="btn btn-primary notice-accept" disabled={busy} onClick={onAcknowledge}>
            {busy ? 'Recording…' : 'I understand — continue'}
          </button>
        </div>
      </section>
    </main>
  );
}
