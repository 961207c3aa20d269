// Stand-in for the host's command bridge, injected before any page script as
// window.webkit.messageHandlers.ov. It speaks the host's envelope, checks arguments against the shared command
// table, answers from a small state model unless a test scripted the command, and logs every call with times.
// Configuration comes from window.__ovStandInConfig = { commands, state, answers }.
(() => {
  const config = window.__ovStandInConfig || {};
  const table = new Map((config.commands || []).map((c) => [c.name, c]));
  const log = [];
  const answers = { ...(config.answers || {}) };
  const state = {
    signedIn: false,
    statusText: 'Not signed in',
    sessionState: 'stopped', // 'stopped' | 'active' | 'paused'
    sessionId: null,
    taskId: null,
    projectId: null,
    activeSeconds: 0,
    idleSeconds: 0,
    idleStage: 0,
    connectionState: null, // null: follows signedIn
    notice: null,
    name: 'Dana Reyes',
    email: 'dana@example.com',
    password: 'Correct-Horse-7',
    preferences: {
      launchAtLogin: true,
      startHidden: false,
      autoSignIn: true,
      closeToTray: true,
      hasLaunchedBefore: true,
      trayNoticeShown: false,
      theme: 'system',
      memberTimezone: '',
    },
    ...(config.state || {}),
  };
  let sessionCounter = 0;

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const KIND_OK = {
    text: (v) => typeof v === 'string',
    optional_text: (v) => v == null || typeof v === 'string',
    boolean: (v) => typeof v === 'boolean',
    i64: (v) => Number.isInteger(v) && Math.abs(v) <= 9223372036854775807,
    optional_number: (v) => v == null || typeof v === 'number',
    optional_u32: (v) => v == null || (Number.isInteger(v) && v >= 0 && v <= 4294967295),
    preferences: isObject,
  };

  function checkArgs(command, args) {
    for (const { key, kind } of command.args) {
      if (!KIND_OK[kind](args[key])) return `invalid args \`${key}\` for command \`${command.name}\``;
    }
    return null;
  }

  const settings = () => ({ version: '1.0.3', preferences: state.preferences, logPath: '/root/.orvane/agent.log' });
  const connection = () => state.connectionState ?? (state.signedIn ? 'connected' : 'signedOut');
  const sessionStatus = () => ({
    id: state.sessionState === 'stopped' ? null : state.sessionId,
    status: state.sessionState,
    taskId: state.sessionState === 'stopped' ? null : state.taskId,
    taskTitle: null,
    projectId: state.sessionState === 'stopped' ? null : state.projectId,
    idleStage: state.idleStage,
    activeSeconds: state.activeSeconds,
    idleSeconds: state.idleSeconds,
    timerCapped: false,
    budgetCapped: false,
  });
  const sessionResult = () => ({ success: true, session: sessionStatus() });
  const startSession = (taskId, projectId) => {
    state.sessionState = 'active';
    state.sessionId = `session-${++sessionCounter}`;
    state.taskId = taskId;
    state.projectId = projectId;
    state.idleStage = 0; // as the host: a start ends the note of an idle stop
    state.statusText = taskId ? 'Task session active' : 'Project session active';
    return sessionResult();
  };

  // What the host would answer with nothing scripted.
  const MODEL = {
    get_status: () => state.statusText,
    get_version: () => '1.0.3',
    get_profile: () => ({
      signedIn: state.signedIn,
      linkPending: !state.signedIn && state.statusText === 'Linking account...',
      name: state.signedIn ? state.name : '',
      email: state.signedIn ? state.email : '',
      avatarUrl: '',
      serverLabel: 'Ext-Server: 127.0.0.1',
    }),
    get_link_status: () => ({ connected: true, serverLabel: 'Ext-Server: 127.0.0.1', status: state.statusText }),
    get_connection_state: connection,
    get_session: sessionStatus,
    is_session_paused: () => state.sessionState === 'paused',
    get_monitoring_notice: () => state.notice,
    get_app_settings: settings,
    save_preferences: (args) => {
      state.preferences = { ...state.preferences, ...args.preferences };
      return settings();
    },
    // The host's sign-in commands, reduced to what the page can see of them.
    sign_in_with_password: (args) => {
      if (args.email !== state.email || args.password !== state.password) {
        return { success: false, error: 'Incorrect email or password.' };
      }
      state.signedIn = true;
      state.statusText = 'Signed in — waiting for timer';
      return { success: true };
    },
    sign_in: () => {
      if (!state.signedIn) state.statusText = 'Linking account...';
      return { success: true };
    },
    sign_up_with_password: () => ({ success: true }),
    send_password_reset: () => ({ success: true }),
    reconnect: () => {
      state.connectionState = null;
      return { success: true, needsRelink: false };
    },
    acknowledge_monitoring_notice: (args) => {
      if (!state.notice || args.noticeVersion !== state.notice.version) return false;
      state.notice = { ...state.notice, requiresAcknowledgement: false };
      return true;
    },
    sign_out: () => {
      // Signing out forgets the device credential and the failure count, as the host does.
      state.connectionState = null;
      state.signedIn = false;
      state.sessionState = 'stopped';
      state.statusText = 'Not signed in';
      return null;
    },
    start_task_session: (args) => startSession(args.taskId, null),
    start_project_session: (args) => startSession(null, args.projectId),
    pause_session: () => {
      state.sessionState = 'paused';
      state.statusText = 'Session paused';
      return sessionResult();
    },
    resume_session: () => {
      state.sessionState = 'active';
      state.statusText = state.taskId ? 'Task session active' : 'Project session active';
      return sessionResult();
    },
    stop_session: (args) => {
      state.stopNote = args.stopNote;
      state.sessionState = 'stopped';
      state.statusText = 'Signed in — waiting for timer';
      return sessionResult();
    },
    list_projects: () => [],
    list_tasks: () => [],
    get_my_screenshots: () => [],
    get_screenshot_image: () => '',
  };

  function nextScripted(key) {
    const entry = answers[key];
    if (!Array.isArray(entry)) return entry;
    return entry.length > 1 ? entry.shift() : entry[0];
  }

  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  function settle(entry, scripted, compute) {
    const reply = () => {
      entry.settledAt = performance.now();
      if (scripted && 'reject' in scripted) {
        entry.outcome = 'rejected';
        return { ok: false, error: copy(scripted.reject) };
      }
      const value = scripted && 'value' in scripted ? scripted.value : compute();
      entry.outcome = 'resolved';
      return { ok: true, value: copy(value) };
    };
    if (scripted?.never) return new Promise(() => {});
    if (scripted?.delayMs > 0) return new Promise((resolve) => setTimeout(() => resolve(reply()), scripted.delayMs));
    return Promise.resolve().then(reply);
  }

  function postMessage(message) {
    const args = isObject(message?.args) ? message.args : {};
    const at = performance.now();
    if (typeof message?.shell === 'string') {
      const entry = { shell: message.shell, args: copy(args), at };
      log.push(entry);
      return settle(entry, nextScripted(`shell:${message.shell}`), () => null);
    }
    const name = message?.cmd;
    const entry = { cmd: name, args: copy(args), at };
    log.push(entry);
    const command = table.get(name);
    if (!command) return settle(entry, { reject: `command ${name} not found` });
    const argError = checkArgs(command, args);
    if (argError) return settle(entry, { reject: argError });
    return settle(entry, nextScripted(name), () => (MODEL[name] ? MODEL[name](args) : null));
  }

  window.webkit = { messageHandlers: { ov: { postMessage } } };
  window.__ovStandIn = {
    log,
    state,
    script(key, answer) {
      answers[key] = answer;
    },
    calls(key) {
      return log.filter((e) => e.cmd === key || (e.shell && `shell:${e.shell}` === key));
    },
  };
})();
