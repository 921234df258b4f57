// Shared pieces of the page's browser tests: the test host (the real
// dispatcher and commands over the in-memory desktop backend, serving the
// embedded page and the bridge on 127.0.0.1), Debian's chromium driven by
// playwright-core, a record of every bridge call the page makes, and the
// page's fake clock.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..', '..');

// The fixed start of the page's fake clock; every test advances it itself.
export const CLOCK_START = new Date('2025-03-04T10:00:00Z').getTime();

export const DEFAULT_KEY = 'test-key-0123456789';

function testHostBinary() {
  const candidates = [process.env.KV_TEST_HOST, join(repoRoot, 'build', 'tests', 'test_host')].filter(Boolean);
  for (const path of candidates) if (existsSync(path)) return path;
  throw new Error(`test host not found (tried ${candidates.join(', ')}); build it or set KV_TEST_HOST`);
}

function chromiumPath() {
  if (process.env.KV_CHROMIUM) return process.env.KV_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// ---- the rendered page at the end of every test ------------------------------
//
// Each page a test opens is written out when the test closes it: its
// document's outerHTML, raw, to build/page-html/ (or $KV_PAGE_HTML_DIR). After
// the test the documents are compared, whitespace aside and with the parts
// that differ from run to run replaced (addresses, temporary folders, the
// activity log's lines), with the recorded ones in ui/tests/fixtures/html/.
// A change to what the page draws must show up here; KV_PAGE_HTML=record
// writes the fixtures anew instead of comparing.

const HTML_OUT_DIR = process.env.KV_PAGE_HTML_DIR || join(repoRoot, 'build', 'page-html');
export const HTML_FIXTURE_DIR = join(here, '..', 'fixtures', 'html');
const RECORDING = process.env.KV_PAGE_HTML === 'record';

let currentTest = null;
let documentsOfTest = [];

beforeEach((t) => {
  currentTest = t.fullName ?? t.name;
  documentsOfTest = [];
});

afterEach(() => {
  const documents = documentsOfTest;
  documentsOfTest = [];
  for (const { name, html } of documents) compareWithFixture(name, html);
});

function slug(text) {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 120);
}

// What stays of a document once whitespace and the parts that change from
// run to run are taken out.
export function comparableHtml(html) {
  return (
    html
      // The framework's own scripts, which the host places in the head.
      .replace(/<script>[\s\S]*?<\/script>/g, '')
      .replace(/http:\/\/127\.0\.0\.1:\d+/g, 'http://127.0.0.1:PORT')
      .replace(/\/[^\s"'<>]*\/kv-page-test-[A-Za-z0-9]+/g, 'HOME')
      .replace(/token=[0-9a-f]{32}/g, 'token=TOKEN')
      // The HTTP client's texts say how long a connection took.
      .replace(/\bafter \d+ ms\b/g, 'after N ms')
      .replace(/\s+/g, ' ')
      .replace(/ ?([<>]) ?/g, '$1')
      // The activity log is the whole test host's, written by every test of
      // the file at its own pace: of the log box only the form of its lines
      // is compared.
      .replace(/(<div id="log-box"[^>]*>)(?:<div class="mb-1">[^<]*<\/div>)+/g, '$1<div class="mb-1">LINE</div>')
      .trim()
  );
}

function compareWithFixture(name, html) {
  const fixture = join(HTML_FIXTURE_DIR, `${name}.html`);
  const actual = comparableHtml(html);
  const expected = existsSync(fixture) ? comparableHtml(readFileSync(fixture, 'utf8')) : null;
  if (actual === expected) return;
  if (RECORDING) {
    mkdirSync(HTML_FIXTURE_DIR, { recursive: true });
    writeFileSync(fixture, actual.replace(/></g, '>\n<') + '\n');
    return;
  }
  if (expected === null) {
    throw new Error(`no recorded page for "${name}" (${fixture}); KV_PAGE_HTML=record scripts/test-page writes it`);
  }
  let at = 0;
  while (at < actual.length && actual[at] === expected[at]) at++;
  const around = (text) => text.slice(Math.max(0, at - 160), at + 160);
  throw new Error(
    `the page drawn at the end of "${name}" differs from ${fixture} at character ${at}:\n` +
      `recorded: …${around(expected)}…\n` +
      `drawn:    …${around(actual)}…\n` +
      `(the whole document: ${join(HTML_OUT_DIR, name + '.html')})`,
  );
}

async function keepDocument(page) {
  const count = documentsOfTest.length;
  const name = slug(currentTest ?? 'outside-a-test') + (count === 0 ? '' : `-${count + 1}`);
  const html = await page.evaluate(() => document.documentElement.outerHTML);
  mkdirSync(HTML_OUT_DIR, { recursive: true });
  writeFileSync(join(HTML_OUT_DIR, `${name}.html`), html);
  documentsOfTest.push({ name, html });
}

export async function waitFor(check, { timeout = 5000, interval = 20, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// One test host with its own temporary HOME, for one test file.
export class TestHost {
  static async start() {
    const host = new TestHost();
    await host.#start();
    return host;
  }

  async #start() {
    this.home = mkdtempSync(join(tmpdir(), 'kv-page-test-'));
    const dirs = {
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.home, '.config'),
      XDG_DATA_HOME: join(this.home, '.local', 'share'),
      XDG_DOWNLOAD_DIR: join(this.home, 'Downloads'),
      TMPDIR: join(this.home, 'tmp'),
    };
    for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
    this.dirs = dirs;
    const env = { ...process.env, ...dirs };
    delete env.DOMAIN_URL;
    this.process = spawn(testHostBinary(), ['--fixtures'], { env, cwd: this.home, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.process.stderr.on('data', (d) => {
      this.stderr += d;
      if (process.env.KV_TEST_VERBOSE) process.stderr.write(d);
    });
    const lines = createInterface({ input: this.process.stdout });
    this.pageUrl = await new Promise((resolvePromise, reject) => {
      const timer = setTimeout(() => reject(new Error(`test host printed no address\n${this.stderr}`)), 15000);
      this.process.once('exit', (code) => reject(new Error(`test host ended (${code})\n${this.stderr}`)));
      lines.once('line', (line) => {
        clearTimeout(timer);
        resolvePromise(line.trim());
      });
    });
    lines.on('line', (line) => {
      if (process.env.KV_TEST_VERBOSE) console.log('[host]', line);
    });
    const url = new URL(this.pageUrl);
    this.origin = url.origin;
    this.token = url.searchParams.get('token');
    this.cookie = '';
    this.info = await this.get('/__fixtures/info');
  }

  get configFile() {
    return join(this.dirs.XDG_CONFIG_HOME, 'kestrovane-printer', 'config.json');
  }

  writeConfig(config) {
    mkdirSync(dirname(this.configFile), { recursive: true });
    writeFileSync(this.configFile, typeof config === 'string' ? config : JSON.stringify(config, null, 2));
  }

  removeConfig() {
    rmSync(this.configFile, { force: true });
  }

  readConfig() {
    return JSON.parse(readFileSync(this.configFile, 'utf8'));
  }

  async request(method, path, body) {
    const url = new URL(path, this.origin);
    url.searchParams.set('token', this.token);
    const headers = { 'content-type': 'application/json' };
    if (this.cookie) headers.cookie = this.cookie;
    const response = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const setCookie = response.headers.get('set-cookie');
    if (setCookie) this.cookie = setCookie.split(';')[0];
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text === '' ? null : JSON.parse(text);
  }

  get(path) {
    return this.request('GET', path);
  }

  post(path, body) {
    return this.request('POST', path, body);
  }

  // Fixtures.
  addPrinter(name) {
    return this.post('/__fixtures/printers', { name });
  }
  async printerJobs(name) {
    const { jobs } = await this.get(`/__fixtures/printer-jobs?name=${encodeURIComponent(name)}`);
    return jobs.map((b64) => Buffer.from(b64, 'base64'));
  }
  queuePull(answer) {
    return this.post('/__fixtures/server/pull', answer);
  }
  serverAnswer(path, answer) {
    return this.post('/__fixtures/server/answer', { path, ...answer });
  }
  serverRequests() {
    return this.get('/__fixtures/server/requests');
  }
  updateAnswer(path, answer) {
    return this.post('/__fixtures/update/answer', { path, ...answer });
  }
  state() {
    return this.get('/__host/state');
  }
  clickTrayItem(id) {
    return this.post('/__host/tray/menu', { id });
  }
  appendLog(line) {
    return this.post('/__host/log', { line });
  }

  async stop() {
    if (this.process && this.process.exitCode === null) {
      const ended = new Promise((r) => this.process.once('exit', r));
      this.process.stdin.end();
      this.process.kill('SIGTERM');
      await ended;
    }
    // The scheduler may still be leaving its files when the host has ended.
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// Every bridge call that leaves the page, in the order it was sent:
// {cmd, payload}. The bridge sends one JSON message per call; whatever
// carries it (a request body or a socket frame), a message with a `cmd` is one.
export class CallRecorder {
  constructor(page) {
    this.calls = [];
    const take = (text) => {
      if (typeof text !== 'string' || !text.includes('"cmd"')) return;
      try {
        const message = JSON.parse(text);
        if (message && typeof message.cmd === 'string') this.calls.push({ cmd: message.cmd, payload: message.payload });
      } catch {
        // not a bridge message
      }
    };
    page.on('request', (request) => take(request.postData()));
    page.on('websocket', (socket) => socket.on('framesent', (frame) => take(frame.payload)));
  }

  names() {
    return this.calls.map((c) => c.cmd);
  }

  of(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  mark() {
    return this.calls.length;
  }

  since(mark, cmd) {
    return this.calls.slice(mark).filter((c) => !cmd || c.cmd === cmd);
  }
}

export async function launchBrowser() {
  const headed = process.env.KV_HEADED === '1';
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: !headed,
    slowMo: headed ? Number(process.env.KV_SLOWMO ?? 0) : 0,
  });
}

// The page writes one console line for each answer to a save.
const SAVE_ANSWERS = [
  'Configuration saved to file successfully',
  'Error saving configuration to file:',
  'Printer mappings saved successfully',
  'Error saving printer mappings:',
];

function answeredSaves(consoleLines) {
  return consoleLines.filter((line) => SAVE_ANSWERS.some((answer) => line.includes(answer))).length;
}

// Opens the settings page in a fresh browser context with its clock paused
// at CLOCK_START: none of the page's timers fires until the test advances
// the clock. Resolves once the page's load sequence has made `until` calls
// (by default it waits for the autostart query, the load's last step).
// Times and dates are drawn in English, in UTC unless `timezoneId` names
// another zone, so that the recorded documents hold on every machine.
export async function openPage(
  browser,
  host,
  { until = 'is_autostart_enabled', dialogs = [], prepare, timezoneId = 'UTC', viewport = { width: 1200, height: 900 } } = {},
) {
  const context = await browser.newContext({ viewport, locale: 'en-US', timezoneId });
  const page = await context.newPage();
  const recorder = new CallRecorder(page);
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e));
  const dialogLog = [];
  page.on('dialog', async (dialog) => {
    dialogLog.push({ type: dialog.type(), message: dialog.message() });
    const answer = dialogs.length ? dialogs.shift() : 'accept';
    if (answer === 'dismiss') await dialog.dismiss();
    else await dialog.accept();
  });
  await page.clock.install({ time: CLOCK_START });
  // Paused a minute on, so that the clock cannot have passed it already.
  await page.clock.pauseAt(CLOCK_START + 60000);
  if (prepare) await prepare(page);
  await page.goto(host.pageUrl);
  if (until) await waitFor(() => recorder.of(until).length > 0, { timeout: 10000, what: `the page's ${until} call` });
  return {
    page,
    context,
    calls: recorder,
    console: consoleLines,
    pageErrors,
    dialogs: dialogLog,
    // Runs the page's timers for `ms` of fake time, then gives the calls they
    // made a moment to show up in the record.
    advance: async (ms) => {
      await page.clock.runFor(ms);
      await new Promise((r) => setTimeout(r, 100));
    },
    text: (selector) => page.locator(selector).innerText(),
    // Waits for the core to have answered every save the page sent (else a
    // save could still write the file after the test, into the next one),
    // keeps the page's document for the comparison after the test, then
    // closes the page.
    close: async () => {
      try {
        await waitFor(() => answeredSaves(consoleLines) >= recorder.of('save_config').length, {
          what: "the answers to the page's saves",
        });
        await keepDocument(page);
      } finally {
        await context.close();
      }
    },
  };
}

// Whether the framework's plug-in page scripts (the notification replacement
// and the link handler) were added to the page. Tests of notifications and
// links are skipped, saying so, where a host adds neither.
export async function pluginScriptsPresent(page) {
  return page.evaluate(() => !/\[native code\]/.test(String(window.Notification)));
}

// A server printer list as the restaurant's server gives it.
export function serverPrinters(...printers) {
  return { status: 200, json: printers };
}

// A saved configuration as the page writes it.
export function savedConfig(overrides = {}) {
  return {
    domainUrl: 'http://127.0.0.1:1',
    key: DEFAULT_KEY,
    printerName: 'POS80',
    printerMappings: {},
    openDrawerAfterPrint: false,
    drawerPin: false,
    ...overrides,
  };
}
