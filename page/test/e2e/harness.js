// Serves the built page under the window's content policy and opens it in Debian's chromium with the stand-in
// bridge injected, the way the window shell would host it.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const DIST = join(here, '..', '..', 'dist');
const COMMANDS = JSON.parse(readFileSync(join(here, '..', 'bridge-commands.json'), 'utf8')).commands;
const STAND_IN = readFileSync(join(here, '..', 'stand-in', 'bridge.js'), 'utf8');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.ico': 'image/x-icon',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** The window's policy: its script directive names the bundle's digest; blob: lets screenshot previews show. */
export function pagePolicy(scriptDigest) {
  return [
    "default-src 'self'",
    "connect-src 'self'",
    "img-src 'self' https: data: blob:",
    "style-src 'self' 'unsafe-inline'",
    `script-src 'self' '${scriptDigest}'`,
    "object-src 'none'",
    "frame-src 'none'",
  ].join('; ');
}

export function bundleDigest(distDir = DIST) {
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  const src = html.match(/<script type="module"[^>]*src="([^"]+)"/)[1];
  const bytes = readFileSync(join(distDir, src));
  return `sha256-${createHash('sha256').update(bytes).digest('base64')}`;
}

export async function startServer(distDir = DIST) {
  const policy = pagePolicy(bundleDigest(distDir));
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(distDir, path);
    let body;
    try {
      body = await readFile(file);
    } catch {
      // Like the asset scheme: a path that is not a file gets the entry document.
      file = join(distDir, 'index.html');
      body = await readFile(file);
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, policy, close: () => server.close() };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Records policy violations and desktop notifications where the test can read them.
const RECORDERS = `(() => {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
  });
  window.__notifications = [];
  const permission = window.__notificationPermission || 'granted';
  class RecordingNotification {
    constructor(title, options) { window.__notifications.push({ title, body: options && options.body }); }
    static get permission() { return permission; }
    static requestPermission() { return Promise.resolve(permission); }
  }
  window.Notification = RecordingNotification;
})();`;

/**
 * Opens the page with the stand-in bridge. `state` and `answers` configure the stand-in; `clock` installs
 * Playwright's fake clock before any page script runs; `fixedTime` pins Date alone while timers run as usual;
 * `colorScheme` and `timezoneId` emulate the system's preference and time zone; `notificationPermission` is
 * what the web view's own notification permission says ("granted" unless told); `init` is a script run before
 * the page's own.
 */
export async function openPage(
  browser,
  server,
  { state, answers, clock, fixedTime, timezoneId, colorScheme = 'dark', notificationPermission, init } = {},
) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 750 }, colorScheme, timezoneId });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  // A paused fake clock, so that tests decide exactly how much page time passes.
  const start = Date.parse('2025-03-03T09:00:00Z');
  if (clock) {
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  if (fixedTime) await page.clock.setFixedTime(fixedTime);
  if (notificationPermission) {
    await page.addInitScript({ content: `window.__notificationPermission = ${JSON.stringify(notificationPermission)};` });
  }
  await page.addInitScript(RECORDERS);
  await page.addInitScript({
    content: `window.__ovStandInConfig = ${JSON.stringify({ commands: COMMANDS, state, answers })};`,
  });
  await page.addInitScript({ content: STAND_IN });
  if (init) await page.addInitScript({ content: init });
  await page.goto(server.url);
  return {
    page,
    context,
    pageErrors,
    violations: () => page.evaluate(() => window.__cspViolations),
    notifications: () => page.evaluate(() => window.__notifications),
    calls: (key) => page.evaluate((k) => window.__ovStandIn.calls(k), key),
    script: (key, answer) => page.evaluate(([k, a]) => window.__ovStandIn.script(k, a), [key, answer]),
    setState: (patch) => page.evaluate((p) => Object.assign(window.__ovStandIn.state, p), patch),
    emit: (name, text) => page.evaluate(eventScript(name, text)),
    close: () => context.close(),
  };
}

/**
 * The script the host evaluates for a page event. Status and warning texts go in as JSON string literals;
 * a live-sync message or a landed action's state is JSON text inserted as it is, so the page receives the
 * parsed object.
 */
export function eventScript(name, text) {
  const detail = name === 'ov-live-changed' || name === 'ov-session-action' ? text : JSON.stringify(text);
  return `window.dispatchEvent(new CustomEvent('${name}', { detail: ${detail} }));`;
}

/**
 * One server and browser for a test file, and the check that ends every test: the page stayed inside its
 * policy and threw nothing uncaught. `open(options)` opens the test's page; `shared()` hands out the browser
 * and server for tests that open several pages themselves.
 */
export function pageSuite() {
  let browser;
  let server;
  let opened;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });
  afterEach(async () => {
    if (!opened) return;
    const { violations, pageErrors, close } = opened;
    const seen = await violations();
    opened = null;
    await close();
    assert.deepEqual(seen, [], 'content-policy violations');
    assert.deepEqual(pageErrors, [], 'uncaught page errors');
  });
  return {
    async open(options) {
      opened = await openPage(browser, server, options);
      return opened;
    },
    shared: () => ({ browser, server }),
  };
}

// Lets the page finish what its last answer set off: React renders through tasks the window posts to itself,
// which the fake clock leaves alone.
export async function settle(page) {
  for (let i = 0; i < 3; i += 1) {
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        }),
    );
  }
}
