// Faults met by the real application binary (publish/subscribe signalling), with the viewer page
// of the local platform in real Chromium, under the X display of the environment. In each case
// the application stays alive and its status line tells what happened:
//   backend-down   a launch link whose API host names a loopback port where nothing listens:
//                  no status at all; once the platform answers on that port, the next link
//                  authenticates in the same process (the base URL keeps its first host); a
//                  failed tenant call shows "Access denied."; a conference server that drops
//                  every connection when the session connects is tried again until it answers;
//                  one that becomes unreachable mid-session ends the session, and the next
//                  session runs and ends once it is back.
//   conference     the conference server restarted mid-session: the broken stream closes the
//                  peer connection, so the session ends ("Not Connected."); the next session
//                  brings the window's picture and the remote pointer back to the same page.
//   viewer-killed  the viewer's browser killed mid-session: nothing says goodbye, the silent
//                  transport fails the connection (15 s) and the session ends; a new viewer is
//                  served by the next session.
//   window-closed  the shared window minimised, and later closed, while the session waits for a
//                  viewer: the overlay ends the session and its windows go; the next session
//                  shares another window.
//   memory         five sessions in a row in one process: each session's signalling client
//                  leaves the conference server and its media pipeline goes (no webrtcbin ICE
//                  thread stays), and resident memory stays flat.
// Usage: node faults.js <local-platform> <Marvollipeska> <e2e_x_client> [case ...]
'use strict';

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { waitFor, Process, startPlatform, CHROMIUM_FLAGS, playwright, openViewer, near, check,
        statusOf, pickInChooser, clickChooser, ask, residentMb, appEnv,
        STEADY_ALLOCATOR_ENV } = require('./lib');

const [PLATFORM, APP, XCLIENT, ...CASES] = process.argv.slice(2);
const CHROMIUM = process.env.MARV_CHROMIUM || '/usr/bin/chromium';
const WIDTH = 640;
const HEIGHT = 540;
// The silent transport fails a connection after 15 s; room for a loaded machine on top.
const DEAD_STREAM_DEADLINE_MS = 45000;
// A session's media (pipelines, codec state, frame buffers, the overlay's windows) weighs tens
// of MB; sessions that leave it behind show well above this over three sessions.
const GROWTH_LIMIT_MB = 24;

// Each application process gets a private temporary folder: the single-instance socket lives
// there, so a link handed over reaches that process only.
function privateEnv(platform, tmp, extra = {}) {
  return Object.assign(appEnv(platform, fs.mkdtempSync(path.join(tmp, 'app-'))), extra);
}

// Statuses shown after the first `mark` ones.
const statusesSince = (app, mark) => statusOf(app).slice(mark);

// The texts a run may show: none of the failure texts of the start or the end of a session
// ("Could not ...") belongs to these faults.
const TRUE_STATUSES = ['Authenticated.', 'Access denied.', 'Starting screen sharing...',
  'Media Started. Connecting...', 'Connected.', 'Wating for peer.', 'Not Connected.'];

function checkAlive(app) {
  check(!app.exited, `the application ended: ${JSON.stringify(app.exited)}`);
  const fatal = app.errorLines.find((l) =>
    /Sanitizer|runtime error:|terminate called|Assertion .* failed|Segmentation fault|CRITICAL \*\*/.test(l));
  check(!fatal, `the application reported: ${fatal}`);
  const odd = statusOf(app).find((s) => !TRUE_STATUSES.includes(s));
  check(odd === undefined, `the application showed "${odd}"`);
}

// Hands a launch link to the running application through a second start.
async function handOver(link, env) {
  const second = new Process('app-handover', APP, [link], { env });
  check((await second.waitExit()).code === 0, 'a second start did not hand its link over');
}

function solidWindow(colour) {
  return new Process('target', XCLIENT, [String(WIDTH), String(HEIGHT), colour.toString(16), 'E2E target window']);
}

const colourAt = (viewer) => viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5));

// One more session of a running application: a link handed over (unless `first`), the
// session-th "Authenticated.", a real click in the chooser, then "Connected." from the viewer's
// peer connection and the window's colour at the page.
async function nextSession(run, viewer, colour) {
  const mark = statusOf(run.app).length;
  run.sessions += 1;
  if (run.sessions > 1 && !run.linkHandedOver) await handOver(run.link, run.env);
  run.linkHandedOver = false;
  await pickInChooser(run.app, run.target, run.sessions);
  await waitFor('the session to start', () => statusesSince(run.app, mark).includes('Wating for peer.'));
  if (viewer) await waitForPicture(run, viewer, colour, mark);
  return mark;
}

// After `mark`, one "Connected." per signalling connection and one for the viewer's peer.
async function waitForPicture(run, viewer, colour, mark, connected = 2) {
  await waitFor('"Connected." for the viewer', () =>
    statusesSince(run.app, mark).filter((s) => s === 'Connected.').length >= connected);
  await waitFor("the window's colour at the page", async () =>
    (await viewer.state()).connectionState === 'connected' && near(await colourAt(viewer), colour, 24));
}

async function startApp(platform, tmp, colour, extraEnv = {}) {
  const target = solidWindow(colour);
  await waitFor('the target window', () => target.line('window '));
  const env = privateEnv(platform, tmp, extraEnv);
  const app = new Process('app', APP, [platform.link], { env });
  return { app, target, env, link: platform.link, sessions: 0 };
}

async function stopRun(run) {
  if (!run) return;
  if (run.app) await run.app.end();
  if (run.target && !run.target.exited) {
    run.target.child.stdin.end();
    run.target.stop();
  }
}

// The clients the conference server knows: every page and every session's signalling client
// until it disconnects (the server never expires a silent one).
async function conferenceClients(platform) {
  const before = platform.count((l) => l.startsWith('clients: '));
  platform.send('clients');
  await waitFor('the client count', () => platform.count((l) => l.startsWith('clients: ')) > before);
  return Number(platform.lines.filter((l) => l.startsWith('clients: ')).pop().slice(9));
}

// After a session's end its signalling client leaves the conference server: the count goes back
// to `idle`, taken while the application had no session (pages, and those of killed browsers).
async function waitSessionGone(platform, idle) {
  await waitFor('the session to leave the conference server', async () =>
    (await conferenceClients(platform)) === idle);
}

// Ends the running session from the page ("quit-app") and waits for both sides to see it.
async function endFromPage(run, viewer) {
  const ended = statusOf(run.app).filter((s) => s === 'Not Connected.').length;
  await viewer.page.click('#end');
  await waitFor('"Not Connected." after End at the page', () =>
    statusOf(run.app).filter((s) => s === 'Not Connected.').length > ended);
  await waitFor('the page to see the end', async () => (await viewer.state()).ended);
}

// A byte pipe from a loopback port to the platform's port: the platform "coming up" on the port
// that a launch link named while nothing listened there. With `drop` set it accepts connections
// and drops them at once (a server that is there but unreachable), counting them.
async function forwarder(port, toPort) {
  const sockets = new Set();
  const pipe = { drop: false, dropped: 0 };
  const server = net.createServer((client) => {
    if (pipe.drop) {
      pipe.dropped += 1;
      client.destroy();
      return;
    }
    const upstream = net.connect(toPort, '127.0.0.1');
    sockets.add(client).add(upstream);
    client.pipe(upstream).pipe(client);
    const drop = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on('error', drop).on('close', drop);
    upstream.on('error', drop).on('close', drop);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  pipe.dropAll = () => {
    pipe.drop = true;
    for (const socket of sockets) socket.destroy();
  };
  pipe.close = () => {
    pipe.dropAll();
    server.close();
  };
  return pipe;
}

function unusedPort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const TENANT = '/identity/api/tenant/TenantId';

async function backendDown(ctx) {
  const { platform, tmp } = ctx;
  const port = await unusedPort();
  const deadLink = platform.link.replace(/apiHost=[^&]*$/, `apiHost=127.0.0.1%3A${port}`);
  check(deadLink !== platform.link, 'the launch link names no API host');
  const env = privateEnv(platform, tmp);
  const app = new Process('app', APP, [deadLink], { env });
  const calls = (path) => platform.count((l) => l === `api: GET ${path}`);
  const count = (text) => statusOf(app).filter((s) => s === text).length;
  let pipe = null;
  let target = null;
  let viewer = null;
  try {
    await waitFor('the application to start', () => app.lines.length > 0);
    // Two more links to the dead port, each handed over once the previous one is in: the
    // first link's refused call is long over when the port comes alive.
    await handOver(deadLink, env);
    await handOver(deadLink, env);
    check(statusOf(app).length === 0, `statuses with no back end: ${statusOf(app)}`);
    check(!platform.has((l) => l.startsWith('api: ')), 'a call reached the platform');
    checkAlive(app);

    // The platform comes up on that port: the next link runs the whole sequence. Every
    // authentication opens a chooser, and one is never closed here: all list the window.
    target = solidWindow(ctx.colour);
    await waitFor('the target window', () => target.line('window '));
    pipe = await forwarder(port, Number(platform.hostPort.split(':')[1]));
    await handOver(deadLink, env);
    await waitFor('"Authenticated." once the back end answers', () => count('Authenticated.') === 1);
    await waitFor('the tenant call', () => calls(TENANT) === 1);

    // A failed tenant call denies access; the next link is let in again.
    platform.send(`reply ${TENANT} 500`);
    await waitFor('the tenant fault to be armed', () => platform.count((l) => l.startsWith('done: reply')) === 1);
    await handOver(deadLink, env);
    await waitFor('"Access denied."', () => statusOf(app).slice(-1)[0] === 'Access denied.' && count('Authenticated.') === 2);
    platform.send(`reply ${TENANT} 200`);
    await waitFor('the good tenant reply to be armed', () => platform.count((l) => l.startsWith('done: reply')) === 2);
    await handOver(deadLink, env);
    await waitFor('the third tenant call', () => count('Authenticated.') === 3 && calls(TENANT) === 3);

    // The conference server unreachable when the session connects: the handshake is tried again
    // until the server answers, then the session waits for its viewer, who gets the picture.
    await waitFor('the chooser', async () => (await ask(target, 'find Marvollipeska - Share', 'found ')) !== 'none');
    pipe.dropAll();
    await clickChooser(target);
    await waitFor('"Media Started. Connecting..."', () => count('Media Started. Connecting...') === 1);
    await waitFor('the handshake tried again', () => pipe.dropped >= 2);
    check(count('Wating for peer.') === 0, 'the session waits for a peer without a conference server');
    pipe.drop = false;
    await waitFor('"Wating for peer." once the conference server answers', () => count('Wating for peer.') === 1);
    viewer = await openViewer(ctx.browser, platform);
    await waitFor('"Connected." for the viewer', () => count('Connected.') === 2);
    await waitFor("the window's colour at the page", async () => near(await colourAt(viewer), ctx.colour, 24));

    // The server becomes unreachable mid-session: the broken long-poll ends the session, whose
    // goodbye to the server may be dropped too. Once the server is back, the next session runs
    // and can be ended again: the first end finished whatever became of its disconnect.
    pipe.dropAll();
    await waitFor('"Not Connected." when the server is gone', () => count('Not Connected.') === 1);
    await waitFor('the page to see the end', async () => (await viewer.state()).ended);
    pipe.drop = false;
    const run = { app, target, env, link: deadLink, sessions: 3 };
    await nextSession(run, viewer, ctx.colour);
    await endFromPage(run, viewer);
    checkAlive(app);
  } finally {
    if (viewer) await viewer.context.close();
    await app.end();
    if (target) {
      target.child.stdin.end();
      target.stop();
    }
    if (pipe) pipe.close();
  }
}

async function conferenceRestart(ctx, run) {
  const colour = ctx.colour;
  // Restarted while the session waits for a viewer: no peer connection to lose, so the client
  // joins again ("Connected." once more) and a viewer that comes afterwards gets the picture.
  const waiting = await nextSession(run, null);
  ctx.platform.send('restart-conference');
  await waitFor('"Connected." again after the restart', () =>
    statusesSince(run.app, waiting).filter((s) => s === 'Connected.').length >= 2);
  check(!statusesSince(run.app, waiting).includes('Not Connected.'),
        `statuses after a restart with no viewer: ${statusesSince(run.app, waiting)}`);
  const viewer = await openViewer(ctx.browser, ctx.platform);
  try {
    await waitForPicture(run, viewer, colour, waiting, 3);
    await restartMidSession(ctx, run, viewer);
  } finally {
    await viewer.context.close();
  }
}

// Restarted while a viewer watches: the broken long-poll closes the peer connection, which ends
// the session; the next session reaches the same page with the picture and the remote pointer.
async function restartMidSession(ctx, run, viewer) {
  const colour = ctx.colour;
  const joins = (await viewer.state()).joins;
  const mark = statusOf(run.app).length;
  ctx.platform.send('restart-conference');
  await waitFor('"Not Connected." after the restart', () =>
    statusesSince(run.app, mark).includes('Not Connected.'));
  await waitFor('the page to see the end', async () => (await viewer.state()).ended);
  await waitFor('the page to join again', async () => (await viewer.state()).joins > joins);
  const idle = await conferenceClients(ctx.platform);
  checkAlive(run.app);

  // The next session reaches the same page: picture and remote pointer again.
  await nextSession(run, viewer, colour);
  await waitFor('data channel open', async () => (await viewer.state()).channelState === 'open');
  const box = await viewer.page.locator('#video').boundingBox();
  await viewer.page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.6);
  await waitFor('the remote pointer at the window', () => run.target.lines.some((l) => {
    const [kind, x, y] = l.split(' ');
    return kind === 'motion' && Math.abs(Number(x) - WIDTH * 0.3) <= 4 && Math.abs(Number(y) - HEIGHT * 0.6) <= 4;
  }));
  await endFromPage(run, viewer);
  // Neither the session's client nor the one the restart broke stays behind.
  await waitSessionGone(ctx.platform, idle);
  checkAlive(run.app);
}

async function viewerKilled(ctx, run) {
  const server = await playwright().chromium.launchServer({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  try {
    const doomed = await playwright().chromium.connect(server.wsEndpoint());
    const viewer = await openViewer(doomed, ctx.platform);
    await waitFor('the doomed page to join', async () => (await viewer.state()).joined);
    const mark = await nextSession(run, viewer, ctx.colour);
    server.process().kill('SIGKILL');
    const killedAt = Date.now();
    await waitFor('"Not Connected." after the viewer died', () =>
      statusesSince(run.app, mark).includes('Not Connected.'), DEAD_STREAM_DEADLINE_MS);
    process.stderr.write(`viewer-killed: the session ended ${((Date.now() - killedAt) / 1000).toFixed(1)} s after the kill\n`);
    checkAlive(run.app);
  } finally {
    server.process().kill('SIGKILL');
  }
  // A new viewer is served by the next session.
  const viewer = await openViewer(ctx.browser, ctx.platform);
  try {
    await waitFor('the new page to join', async () => (await viewer.state()).joined);
    await nextSession(run, viewer, ctx.colour);
    await endFromPage(run, viewer);
  } finally {
    await viewer.context.close();
  }
  checkAlive(run.app);
}

const overlayShown = async (target) => (await ask(target, 'find Marvollipeska Toolbar', 'found ')) !== 'none';

// A session with no viewer whose window leaves the screen by `how` ("iconify" or "close"): the
// overlay ends it and its windows go.
async function windowGoes(run, how) {
  const mark = await nextSession(run, null);
  await waitFor('the overlay', () => overlayShown(run.target));
  await ask(run.target, how, how === 'close' ? 'closed' : 'iconified');
  await waitFor(`"Not Connected." after ${how}`, () => statusesSince(run.app, mark).includes('Not Connected.'));
  await waitFor('the overlay to go', async () => !(await overlayShown(run.target)));
  // One "Connected." is the signalling connection's; a second would be a peer's.
  check(statusesSince(run.app, mark).filter((s) => s === 'Connected.').length === 1,
        `statuses without a viewer: ${statusesSince(run.app, mark)}`);
  checkAlive(run.app);
}

async function windowClosed(ctx, run) {
  // Minimised, then back on the screen for the next session, which ends when it is closed.
  await windowGoes(run, 'iconify');
  await ask(run.target, 'restore', 'restored');
  await windowGoes(run, 'close');
  run.target.child.stdin.end();
  await run.target.waitExit();

  // Another window, shared by the next session, reaches a new viewer.
  const colour = 0x30b050;
  run.target = solidWindow(colour);
  await waitFor('the second target window', () => run.target.line('window '));
  const viewer = await openViewer(ctx.browser, ctx.platform);
  try {
    await waitFor('the page to join', async () => (await viewer.state()).joined);
    await nextSession(run, viewer, colour);
    await endFromPage(run, viewer);
  } finally {
    await viewer.context.close();
  }
  checkAlive(run.app);
}

// webrtcbin's ICE threads ("webrtcbin<n>:ice") of a process: one per live peer connection, gone
// with its pipeline.
function iceThreads(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).filter((task) => {
    try {
      return /^webrtcbin\d+:ice$/.test(fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim());
    } catch (e) {
      return false;
    }
  }).length;
}

// The lowest resident size over a few seconds: on a loaded machine the teardown's last frames,
// encoder buffers and the allocator's give-back trail the idle state by a while, and a size
// caught before they settle says nothing about what the session left behind.
async function settledResidentMb(pid, samples = 12, intervalMs = 250) {
  let lowest = residentMb(pid);
  for (let i = 1; i < samples; ++i) {
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
    lowest = Math.min(lowest, residentMb(pid));
  }
  return lowest;
}

// Five sessions in a row, each watched by the same page and ended from it: the resident memory
// after the last sessions stays near that after the second (the first warms up the media stack's
// pools and codecs, the chooser's and overlay's windows). Each size is taken in the same idle
// state: after the session's end, once the next link has authenticated and the chooser is open,
// so the teardown that follows "Not Connected." has had its time.
async function memory(ctx) {
  // Allocator settings under which the resident size follows what is alive, not a peak.
  const run = await startApp(ctx.platform, ctx.tmp, ctx.colour, STEADY_ALLOCATOR_ENV);
  const viewer = await openViewer(ctx.browser, ctx.platform);
  const sizes = [];
  const during = [];
  try {
    await waitFor('the page to join', async () => (await viewer.state()).joined);
    const idle = await conferenceClients(ctx.platform);
    for (let session = 1; session <= 5; ++session) {
      await nextSession(run, viewer, ctx.colour);
      during.push(residentMb(run.app.child.pid));
      await endFromPage(run, viewer);
      await waitSessionGone(ctx.platform, idle);
      await handOver(run.link, run.env);
      run.linkHandedOver = true;
      await waitFor('the next "Authenticated."', () =>
        statusOf(run.app).filter((s) => s === 'Authenticated.').length > session);
      await waitFor('the chooser', async () =>
        (await ask(run.target, 'find Marvollipeska - Share', 'found ')) !== 'none');
      // A pipeline kept alive after its session keeps its ICE thread too.
      await waitFor("the session's media pipeline to go", () => iceThreads(run.app.child.pid) === 0);
      sizes.push(await settledResidentMb(run.app.child.pid));
    }
    const mb = (list) => list.map((s) => s.toFixed(1)).join(' ');
    process.stderr.write(`memory: resident MB during each session ${mb(during)}, after it ${mb(sizes)}\n`);
    // What a session leaves behind stays: the lower of the last two sizes counts, so a size
    // caught while an allocator gives memory back does not.
    const growth = Math.min(sizes[3], sizes[4]) - sizes[1];
    check(growth < GROWTH_LIMIT_MB, `resident memory grew ${growth.toFixed(1)} MB from session 2 to 5`);
    checkAlive(run.app);
  } finally {
    await viewer.context.close();
    await stopRun(run);
  }
}

// The conference, viewer and window faults in one application process, one after another.
async function sessionFaults(ctx) {
  const run = await startApp(ctx.platform, ctx.tmp, ctx.colour);
  try {
    if (ctx.cases.includes('conference')) {
      process.stderr.write('== conference\n');
      await conferenceRestart(ctx, run);
    }
    if (ctx.cases.includes('viewer-killed')) {
      process.stderr.write('== viewer-killed\n');
      await viewerKilled(ctx, run);
    }
    if (ctx.cases.includes('window-closed')) {
      process.stderr.write('== window-closed\n');
      await windowClosed(ctx, run);
    }
    process.stderr.write(`statuses: ${JSON.stringify(statusOf(run.app))}\n`);
  } finally {
    await stopRun(run);
  }
}

(async () => {
  const cases = CASES.length ? CASES : ['backend-down', 'conference', 'viewer-killed', 'window-closed', 'memory'];
  const platform = await startPlatform(PLATFORM);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'marv-e2e-faults-'));
  const browser = await playwright().chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  const ctx = { platform, tmp, browser, cases, colour: 0xc04020 };
  let failed = false;
  try {
    if (cases.includes('backend-down')) {
      process.stderr.write('== backend-down\n');
      await backendDown(ctx);
    }
    if (['conference', 'viewer-killed', 'window-closed'].some((c) => cases.includes(c))) {
      await sessionFaults(ctx);
    }
    if (cases.includes('memory')) {
      process.stderr.write('== memory\n');
      await memory(ctx);
    }
  } catch (e) {
    failed = true;
    process.stderr.write(`FAILED: ${e.stack || e.message}\n`);
  } finally {
    await browser.close();
    await platform.quit();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
})();
