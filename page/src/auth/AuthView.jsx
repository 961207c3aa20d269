// The sign-in screen: a brand panel and one of three forms (sign in, create an account, reset a password).
// The host does the signing in; the forms collect what it needs and show its answers.
import { useId, useState } from 'react';
import { invokeWithTimeout } from '../bridge.js';
import Icon, { LineSvg } from '../app/Icon.jsx';
import { startDrag } from '../app/TitleBar.jsx';
import { toast } from '../toast/toast.js';
import { passwordChecks, passwordStrength } from './password.js';

const EMAIL_PLACEHOLDER = 'you@company.com';
const PASSWORD_PLACEHOLDER = '••••••••';
const BAR_COUNT = 16;

const FEATURES = [
  { icon: 'bolt', title: 'Instant sync', line: 'Real-time sync with the dashboard and your assigned tasks.' },
  { icon: 'lock', title: 'Private by design', line: 'Encrypted device authentication and secure tokens.' },
  { icon: 'clock', title: "Counts what's real", line: 'Idle time is detected and discounted, never billed.' },
];

export const AUTH_TEXTS = Object.freeze({
  // The host creates the account but does not sign this agent in with it.
  accountCreated: 'Account created — sign in with your new account',
  accountCreatedBanner: 'Your account is ready. Sign in with your email and password.',
  passwordsDiffer: 'Passwords do not match',
  signUpFailed: 'Could not create account',
  signUpUnreachable: 'Could not create account. Check your connection and try again.',
  resetSent: 'If an account exists for this email, a password reset link has been sent.',
  resetFailed: 'Could not send reset email',
  resetUnreachable: 'Could not send reset email. Check your connection and try again.',
});

function EyeGlyph({ open }) {
  return (
    <LineSvg size={18}>
      <path d="M1.8 10s3-5.6 8.2-5.6 8.2 5.6 8.2 5.6-3 5.6-8.2 5.6S1.8 10 1.8 10z" />
      <circle cx="10" cy="10" r="2.5" />
      {!open && <path d="M3.5 16.5l13-13" />}
    </LineSvg>
  );
}

function GoogleGlyph() {
  return (
    <svg className="ov-icon" viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
      <path fill="#4285F4" d="M18.2 10.2c0-.6-.1-1.2-.2-1.7H10v3.3h4.6a4 4 0 0 1-1.7 2.6v2.1h2.8c1.6-1.5 2.5-3.7 2.5-6.3z" />
      <path fill="#34A853" d="M10 18.5c2.3 0 4.2-.8 5.6-2l-2.8-2.1c-.8.5-1.7.8-2.8.8-2.2 0-4-1.5-4.7-3.4H2.5v2.2A8.5 8.5 0 0 0 10 18.5z" />
      <path fill="#FBBC05" d="M5.3 11.8a5 5 0 0 1 0-3.3V6.3H2.5a8.5 8.5 0 0 0 0 7.6z" />
      <path fill="#EA4335" d="M10 4.9c1.2 0 2.3.4 3.2 1.3l2.4-2.4A8.5 8.5 0 0 0 2.5 6.3l2.8 2.2C6 6.5 7.8 4.9 10 4.9z" />
    </svg>
  );
}

function AppleGlyph() {
  return (
    <svg className="ov-icon" viewBox="0 0 20 20" width="18" height="18" aria-hidden="true" fill="currentColor">
      <path d="M13.6 10.6c0-1.8 1.5-2.7 1.6-2.8-.9-1.3-2.2-1.4-2.7-1.5-1.1-.1-2.2.7-2.8.7-.6 0-1.5-.7-2.4-.6-1.3 0-2.4.7-3 1.9-1.3 2.3-.3 5.6.9 7.4.6.9 1.3 1.9 2.3 1.8.9 0 1.3-.6 2.4-.6 1.1 0 1.4.6 2.4.6s1.6-.9 2.2-1.8c.7-1 1-2 1-2.1 0 0-1.9-.7-1.9-3zM11.9 5.2c.5-.6.8-1.4.7-2.2-.7 0-1.6.5-2.1 1.1-.5.5-.9 1.4-.8 2.2.8.1 1.7-.4 2.2-1.1z" />
    </svg>
  );
}

function Banner({ tone, children }) {
  if (!children) return null;
  return (
    <div className={`auth-banner ${tone}`} role={tone === 'error' ? 'alert' : 'status'}>
      <Icon name={tone === 'error' ? 'error' : 'check'} />
      <span>{children}</span>
    </div>
  );
}

// Field groups enter one after another, 20 ms apart.
function Field({ label, index = 0, children }) {
  const id = useId();
  return (
    <div className="auth-field auth-item" style={{ '--enter-delay': `${(0.04 + 0.02 * index).toFixed(2)}s` }}>
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

function EmailInput({ id, value, onChange, disabled }) {
  return (
    <input
      id={id}
      type="email"
      className="auth-input"
      placeholder={EMAIL_PLACEHOLDER}
      spellCheck={false}
      autoComplete="username"
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function PasswordInput({ id, value, onChange, disabled, shown, autoComplete, toggle }) {
  return (
    <div className="auth-password">
      <input
        id={id}
        type={shown ? 'text' : 'password'}
        className="auth-input"
        placeholder={PASSWORD_PLACEHOLDER}
        autoComplete={autoComplete}
        spellCheck={false}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
      {toggle && (
        <button
          type="button"
          className="auth-eye"
          title={shown ? 'Hide password' : 'Show password'}
          aria-label={shown ? 'Hide password' : 'Show password'}
          onClick={toggle}
        >
          <EyeGlyph open={!shown} />
        </button>
      )}
    </div>
  );
}

function BrandPanel() {
  return (
    <aside className="auth-brand" data-drag-region="" aria-hidden="true" onMouseDown={startDrag}>
      <div className="auth-brand-copy">
        <div className="auth-logo">
          <img src="/app-icon.ico" width="36" height="36" alt="" draggable="false" />
          <span>Orvane</span>
        </div>
        <h1>Time tracking that stays out of your way.</h1>
        <p className="auth-lead">Sign in to link this desktop agent to your account and start tracking your work.</p>
        <ul className="auth-features">
          {FEATURES.map((f) => (
            <li key={f.title}>
              <span className="auth-feature-icon">
                <Icon name={f.icon} />
              </span>
              <span>
                <b>{f.title}</b>
                <span>{f.line}</span>
              </span>
            </li>
          ))}
        </ul>
      </div>
      <div className="auth-bars">
        {Array.from({ length: BAR_COUNT }, (_, i) => (
          <span key={i} className="auth-bar" style={{ animationDelay: `${(i * 0.09).toFixed(2)}s` }} />
        ))}
      </div>
    </aside>
  );
}

/**
 * Sends one form's command and settles the form from the host's `AuthResult`: a failure shows its text in the
 * form and as a toast; a success hands over to `onSuccess`, which leaves the form as it should be.
 */
async function submitAuthForm({ command, args, setForm, failed, unreachable, onSuccess }) {
  setForm((f) => ({ ...f, busy: true, error: '', success: '' }));
  let result;
  try {
    result = await invokeWithTimeout(command, args);
  } catch {
    result = { success: false, error: unreachable };
  }
  if (result?.success === true) return onSuccess();
  const text = result?.error || failed;
  toast.error(text);
  setForm((f) => ({ ...f, busy: false, error: text }));
}

/** The frame shared by the three forms: heading, optional way back, and the submit rule. */
function AuthForm({ className = '', heading, lead, show, canSubmit, onSubmit, children }) {
  return (
    <form
      className={`auth-view ${className}`}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (canSubmit) onSubmit();
      }}
    >
      <div className="auth-heading auth-item">
        <h2>{heading}</h2>
        <p>{lead}</p>
      </div>
      {show && <BackLink show={show} />}
      {children}
    </form>
  );
}

const PROVIDERS = [
  { name: 'Google', hint: 'provider=google', Glyph: GoogleGlyph },
  { name: 'Apple', hint: 'provider=apple', Glyph: AppleGlyph },
];

function SignInForm({ account, busy, actionError, linkPending, show }) {
  const [shown, setShown] = useState(false);
  const { email, setEmail, password, setPassword, signInWithPassword, signInWithBrowser } = account;
  return (
    <AuthForm
      heading="Welcome Back"
      lead="Sign in to your account to get started"
      canSubmit={!busy && email && password}
      onSubmit={signInWithPassword}
    >
      <Field label="Email address">
        {(id) => <EmailInput id={id} value={email} onChange={setEmail} disabled={busy} />}
      </Field>
      <Field label="Password" index={1}>
        {(id) => (
          <PasswordInput
            id={id}
            value={password}
            onChange={setPassword}
            disabled={busy}
            shown={shown}
            autoComplete="current-password"
            toggle={() => setShown((s) => !s)}
          />
        )}
      </Field>
      <Banner tone="error">{actionError}</Banner>
      <button type="submit" className="btn btn-primary auth-primary auth-item" disabled={busy || !email || !password}>
        {busy ? 'Signing in…' : 'Sign in'}
      </button>
      <div className="auth-divider auth-item">
        <span>or continue with</span>
      </div>
      <div className="auth-social auth-item">
        {PROVIDERS.map(({ name, hint, Glyph }) => (
          <button
            key={name}
            type="button"
            className="btn btn-secondary"
            title={`Continue with ${name}`}
            aria-label={`Continue with ${name}`}
            disabled={busy}
            onClick={() => signInWithBrowser(hint)}
          >
            <Glyph />
            {name}
          </button>
        ))}
      </div>
      <button
        type="button"
        className="btn btn-secondary auth-secondary auth-item"
        disabled={busy}
        onClick={() => signInWithBrowser(null)}
      >
        <Icon name="external" />
        {linkPending ? 'Open link page' : 'Link account via browser'}
      </button>
      <div className="auth-links auth-item">
        <button type="button" className="auth-link" onClick={() => show('signup')}>
          Create account
        </button>
        <button type="button" className="auth-link" onClick={() => show('forgot')}>
          Forgot password?
        </button>
      </div>
    </AuthForm>
  );
}

const EMPTY_SIGN_UP = Object.freeze({
  firstName: '',
  lastName: '',
  phone: '',
  email: '',
  password: '',
  confirmPassword: '',
});

function BackLink({ show }) {
  return (
    <button type="button" className="auth-link auth-back auth-item" onClick={() => show('signin')}>
      ← Back to sign in
    </button>
  );
}

function StrengthMeter({ password, confirmation }) {
  const checks = passwordChecks(password, confirmation);
  const strength = passwordStrength(checks);
  return (
    <div className="auth-strength auth-item" data-tone={strength.tone}>
      <div className="auth-strength-head">
        <div className="capacity slim auth-strength-bar">
          <div className="capacity-fill" style={{ width: `${(strength.fraction * 100).toFixed(2)}%` }} />
        </div>
        <span className="auth-strength-word">{strength.word}</span>
      </div>
      <ul className="auth-rules">
        {checks.map((c) => (
          <li key={c.label} className={c.passed ? 'passed' : undefined}>
            <Icon name={c.passed ? 'check-filled' : 'circle'} />
            {c.label}
          </li>
        ))}
      </ul>
    </div>
  );
}

function SignUpForm({ form, setForm, show, onAccountCreated }) {
  const [shown, setShown] = useState(false);
  const { fields, busy, error, success } = form;
  const change = (key) => (value) =>
    setForm((f) => ({ ...f, fields: { ...f.fields, [key]: value }, error: '', success: '' }));
  const complete = Object.values(fields).every((v) => v !== '');

  const submit = async () => {
    if (busy) return;
    if (fields.password !== fields.confirmPassword) {
      setForm((f) => ({ ...f, error: AUTH_TEXTS.passwordsDiffer, success: '' }));
      return;
    }
    const { firstName, lastName, phone, email, password } = fields;
    await submitAuthForm({
      command: 'sign_up_with_password',
      args: { firstName, lastName, phone, email, password },
      setForm,
      failed: AUTH_TEXTS.signUpFailed,
      unreachable: AUTH_TEXTS.signUpUnreachable,
      onSuccess: async () => {
        toast.success(AUTH_TEXTS.accountCreated);
        setForm({ fields: EMPTY_SIGN_UP, busy: false, error: '', success: AUTH_TEXTS.accountCreatedBanner });
        await onAccountCreated();
      },
    });
  };

  const textField = (key, label, index, type, autoComplete) => (
    <Field label={label} index={index}>
      {(id) => (
        <input
          id={id}
          type={type}
          className="auth-input"
          autoComplete={autoComplete}
          value={fields[key]}
          disabled={busy}
          onChange={(e) => change(key)(e.target.value)}
        />
      )}
    </Field>
  );

  return (
    <AuthForm
      className="auth-signup"
      heading="Create account"
      lead="Set up a new Orvane account"
      show={show}
      canSubmit={complete}
      onSubmit={submit}
    >
      <div className="auth-row">
        {textField('firstName', 'First name', 0, 'text', 'given-name')}
        {textField('lastName', 'Last name', 1, 'text', 'family-name')}
      </div>
      <div className="auth-row">
        {textField('phone', 'Phone number', 2, 'tel', 'tel')}
        <Field label="Email address" index={3}>
          {(id) => <EmailInput id={id} value={fields.email} onChange={change('email')} disabled={busy} />}
        </Field>
      </div>
      <div className="auth-row">
        <Field label="Password" index={4}>
          {(id) => (
            <PasswordInput
              id={id}
              value={fields.password}
              onChange={change('password')}
              disabled={busy}
              shown={shown}
              autoComplete="new-password"
              toggle={() => setShown((s) => !s)}
            />
          )}
        </Field>
        <Field label="Confirm password" index={5}>
          {(id) => (
            <PasswordInput
              id={id}
              value={fields.confirmPassword}
              onChange={change('confirmPassword')}
              disabled={busy}
              shown={shown}
              autoComplete="new-password"
            />
          )}
        </Field>
      </div>
      <StrengthMeter password={fields.password} confirmation={fields.confirmPassword} />
      <Banner tone="error">{error}</Banner>
      <Banner tone="success">{success}</Banner>
      <button type="submit" className="btn btn-primary auth-primary auth-item" disabled={busy || !complete}>
        {busy ? 'Creating account…' : 'Create account'}
      </button>
    </AuthForm>
  );
}

function ForgotForm({ form, setForm, show }) {
  const { email, busy, error, success } = form;
  const submit = async () => {
    if (busy) return;
    await submitAuthForm({
      command: 'send_password_reset',
      args: { email },
      setForm,
      failed: AUTH_TEXTS.resetFailed,
      unreachable: AUTH_TEXTS.resetUnreachable,
      onSuccess: () => setForm((f) => ({ ...f, busy: false, success: AUTH_TEXTS.resetSent })),
    });
  };
  return (
    <AuthForm
      heading="Reset your password"
      lead="Enter your email and we'll send you a reset link"
      show={show}
      canSubmit={email}
      onSubmit={submit}
    >
      <Field label="Email address">
        {(id) => (
          <EmailInput
            id={id}
            value={email}
            onChange={(value) => setForm((f) => ({ ...f, email: value }))}
            disabled={busy}
          />
        )}
      </Field>
      <Banner tone="error">{error}</Banner>
      <Banner tone="success">{success}</Banner>
      <button type="submit" className="btn btn-primary auth-primary auth-item" disabled={busy || !email}>
        {busy ? 'Sending…' : 'Send reset link'}
      </button>
    </AuthForm>
  );
}

/**
 * `account` is the sign-in state and handlers of `useAccountActions`; `busy` and `actionError` are shared
 * with the tracking controls; `onAccountCreated` reloads the page's state after a sign-up.
 */
export default function AuthView({ titleBar, account, busy, actionError, setActionError, linkPending, onAccountCreated }) {
  const [subView, setSubView] = useState('signin');
  const [signUp, setSignUp] = useState({ fields: EMPTY_SIGN_UP, busy: false, error: '', success: '' });
  const [forgot, setForgot] = useState({ email: '', busy: false, error: '', success: '' });

  const show = (next) => {
    setActionError('');
    setSignUp((f) => ({ ...f, error: '', success: '' }));
    setForgot((f) => ({ ...f, error: '', success: '' }));
    setSubView(next);
  };

  return (
    <main className="agent-tray view-home screen screen-signin">
      {titleBar}
      <BrandPanel />
      <section className="auth-form-panel">
        <div className="auth-card">
          {subView === 'signin' && (
            <SignInForm key="signin" account={account} busy={busy} actionError={actionError} linkPending={linkPending} show={show} />
          )}
          {subView === 'signup' && (
            <SignUpForm key="signup" form={signUp} setForm={setSignUp} show={show} onAccountCreated={onAccountCreated} />
          )}
          {subView === 'forgot' && <ForgotForm key="forgot" form={forgot} setForm={setForgot} show={show} />}
        </div>
      </section>
    </main>
  );
}
