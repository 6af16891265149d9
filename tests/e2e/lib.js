// Shared pieces of the end-to-end scripts: child processes read a line at a time, waits on
// conditions with deadlines, and the local platform stand-in.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');

// Generous: other builds and tests share the machine.
const DEADLINE = Number(process.env.MARV_E2E_DEADLINE_MS || 30000);

const wait = require('../browser/wait');
const waitFor = (what, check, ms = DEADLINE) => wait.waitFor(what, check, ms);

// A child process whose standard output lines are kept (and echoed to standard error with a
// label, so a failure shows what each process said).
class Process {
  constructor(label, command, args, options = {}) {
    this.label = label;
    this.lines = [];
    this.errorLines = [];
    this.exited = null;
    this.child = spawn(command, args, Object.assign({ stdio: ['pipe', 'pipe', 'pipe'] }, options));
    const echo = (stream, kind) => readline.createInterface({ input: stream }).on('line', (line) => {
      (kind === 'out' ? this.lines : this.errorLines).push(line);
      process.stderr.write(`[${label}${kind === 'err' ? ' stderr' : ''}] ${line}\n`);
    });
    echo(this.child.stdout, 'out');
    echo(this.child.stderr, 'err');
    this.child.on('exit', (code, signal) => { this.exited = { code, signal }; });
  }
  send(line) { this.child.stdin.write(line + '\n'); }
  has(predicate) { return this.lines.some(predicate); }
  count(predicate) { return this.lines.filter(predicate).length; }
  line(prefix) {
    const found = this.lines.find((l) => l.startsWith(prefix));
    return found === undefined ? null : found.slice(prefix.length);
  }
  stop() {
    if (!this.exited) this.child.kill('SIGTERM');
  }
  // Asks it to end, and kills it when it does not in time.
  async end() {
    this.stop();
    await this.waitExit().catch(() => this.child.kill('SIGKILL'));
  }
  async waitExit(ms = DEADLINE) {
    await waitFor(`${this.label} to exit`, () => this.exited, ms);
    return this.exited;
  }
}

// `mode`: the signalling mode of the launch link and the viewer page (5 or 15).
async function startPlatform(executable, mode = 5) {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'marv-e2e-'));
  const platform = new Process('platform', executable,
                               ['--out-dir', outDir, '--meeting', 'e2e', '--mode', String(mode)]);
  await waitFor('the local platform', () => platform.has((l) => l === 'ready'));
  const value = (name) => platform.line(name + ': ');
  platform.origin = value('origin');
  platform.hostPort = platform.origin.replace('https://', '');
  platform.caFile = value('ca-file');
  platform.viewerUrl = value('viewer');
  platform.link = value('link');
  platform.accessToken = new URL(platform.link).searchParams.get('access_token');
  platform.realtimeEndpoint = value('realtime');
  platform.turnHost = value('turn-host');
  platform.sessionId = value('conference').replace(/^\//, '');
  platform.outDir = outDir;
  platform.quit = async () => {
    platform.send('quit');
    await platform.waitExit().catch(() => platform.stop());
  };
  return platform;
}

const CHROMIUM_FLAGS = [
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--allow-loopback-in-peer-connection',
  // CI runs as root in a container: no user namespaces for the sandbox, a small /dev/shm.
  '--no-sandbox',
  '--disable-dev-shm-usage',
];

function playwright() {
  return require(path.join(__dirname, '..', 'browser', 'node_modules', 'playwright-core'));
}

// A viewer page in its own browser context. The page trusts the platform's certificate only in
// this context (the stand-in's CA is made at its start).
async function openViewer(browser, platform) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  page.on('console', (m) => process.stderr.write(`[page] ${m.text()}\n`));
  await page.goto(platform.viewerUrl);
  return { context, page, state: () => page.evaluate(() => window.viewer.state) };
}

function near(pixel, rgb, tolerance) {
  return pixel && Math.abs(pixel.r - ((rgb >> 16) & 255)) <= tolerance &&
    Math.abs(pixel.g - ((rgb >> 8) & 255)) <= tolerance && Math.abs(pixel.b - (rgb & 255)) <= tolerance;
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// The application's status lines, from its standard output.
const statusOf = (app) => app.lines.filter((l) => l.startsWith('Status: ')).map((l) => l.slice(8));

// Starts another X client with a solid window, then the application with the platform's launch
// link; after "Authenticated." it picks that window in the chooser with a real click and waits
// until the session is up. The chooser lists windows larger than 500 pixels on both sides.
async function shareWithApp(platform, appExecutable, xclientExecutable, { width, height, colour, tmp }) {
  const target = new Process('target', xclientExecutable,
                             [String(width), String(height), colour.toString(16), 'E2E target window']);
  await waitFor('the target window', () => target.line('window '));
  const app = new Process('app', appExecutable, [platform.link], { env: appEnv(platform, tmp) });
  await pickInChooser(app, target, 1);
  return { app, target };
}

// The application's environment for a run against the platform: its CA and realtime server.
function appEnv(platform, tmp) {
  return Object.assign({}, process.env, {
    TMPDIR: tmp,
    // The instance channel's folder: each run its own.
    XDG_RUNTIME_DIR: tmp,
    MARVOLLIPESKA_EXTRA_CA: platform.caFile,
    MARVOLLIPESKA_REALTIME_ENDPOINT: platform.realtimeEndpoint,
    MARVOLLIPESKA_TURN_HOST: platform.turnHost,
  });
}

// Sends a command to the X client and returns the rest of its first answer line with `prefix`.
async function ask(target, command, prefix) {
  const before = target.count((l) => l.startsWith(prefix));
  target.send(command);
  await waitFor(command, () => target.count((l) => l.startsWith(prefix)) > before);
  return target.lines.filter((l) => l.startsWith(prefix)).pop().slice(prefix.length);
}

// A real click on the open chooser's first thumbnail (the grid's insets plus half a cell).
async function clickChooser(target) {
  const chooser = await waitFor('the chooser', async () => {
    const found = await ask(target, 'find Marvollipeska - Share', 'found ');
    return found === 'none' ? null : found.split(' ').map(Number);
  });
  await ask(target, `click ${chooser[0] + 20 + 80} ${chooser[1] + 10 + 70}`, 'clicked');
}

// The session-th "Authenticated." of the application, then a real click on the chooser's first
// thumbnail (the grid's insets plus half a cell), then the start of the session.
async function pickInChooser(app, target, session) {
  const count = (text) => statusOf(app).filter((s) => s === text).length;
  await waitFor('"Authenticated."', () => count('Authenticated.') >= session);
  await clickChooser(target);
  await waitFor('"Wating for peer." or "Connected."', () =>
    count('Wating for peer.') + count('Connected.') >= session);
}

// The allocator settings of a process whose resident memory a test follows over sessions. One
// malloc arena: otherwise a media thread that first allocates in a new arena adds tens of MB at
// once, in whichever session that happens. A fixed mmap threshold: every picture-sized block is
// mapped on its own and unmapped when freed. By default glibc raises the threshold to the size
// of the first such block freed, and later pictures come from the heap, whose top stays at the
// most pictures ever alive at once: a loaded machine, where frames queue up for a while, then
// shows as growth what was a peak.
const STEADY_ALLOCATOR_ENV = { MALLOC_ARENA_MAX: '1', MALLOC_MMAP_THRESHOLD_: String(256 * 1024) };

// Resident memory of a process in MB, from /proc.
function residentMb(pid) {
  const found = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return found ? Number(found[1]) / 1024 : 0;
}

module.exports = {
  statusOf,
  residentMb,
  STEADY_ALLOCATOR_ENV,
  appEnv,
  shareWithApp,
  pickInChooser,
  clickChooser,
  ask, waitFor, Process, startPlatform, CHROMIUM_FLAGS, playwright, openViewer, near, check, DEADLINE };
