// The viewer page of the local platform in real Chromium against our real sharing parts: the
// conference service capturing a solid X window (e2e_engine_sharer), both joined through the
// local platform stand-in. For each join order: the page decodes the window's colour; real
// pointer and key input over the video arrives at the sharer as remote-control messages with the
// fractions of the picture (top-left origin) and Windows key codes; the control toggle and End
// send "give-control" and "quit-app"; when the sharer ends, the page sees the session close.
// Faults: a restarted conference server (both sides join again and the page shows video again);
// the viewer's browser killed (the sharer's connection fails by the dead-stream rule). Five
// sessions in a row in one sharing process keep its memory flat.
// Usage: node viewer.js <local-platform executable> <e2e_engine_sharer executable>
'use strict';

const { waitFor, Process, startPlatform, CHROMIUM_FLAGS, playwright, openViewer, near, check,
        residentMb, STEADY_ALLOCATOR_ENV } = require('./lib');

const [PLATFORM, SHARER] = process.argv.slice(2);
const CHROMIUM = process.env.MARV_CHROMIUM || '/usr/bin/chromium';
const COLOUR = 0x2080e0;
// A session's media (pipelines, codec state, frame buffers) weighs tens of MB; sessions that
// leave it behind show well above this over three sessions.
const GROWTH_LIMIT_MB = 24;

function messages(sharer) {
  return sharer.lines.filter((l) => l.startsWith('message ')).map((l) => JSON.parse(l.slice(8)));
}

async function nextMessage(sharer, what, predicate) {
  return waitFor(`${what} at the sharer`, () => messages(sharer).find(predicate));
}

async function scenario(browser, platform, viewerFirst) {
  const name = viewerFirst ? 'viewer joins first' : 'sharer joins first';
  process.stderr.write(`== ${name}\n`);
  const startSharer = () => new Process('sharer', SHARER,
    [platform.hostPort, platform.caFile, platform.sessionId, COLOUR.toString(16)],
    { env: sharerEnv(platform) });
  let sharer = null;
  let viewer = null;
  try {
    if (viewerFirst) {
      viewer = await openViewer(browser, platform);
      await waitFor(`${name}: viewer joined`, async () => (await viewer.state()).joined);
      sharer = startSharer();
    } else {
      sharer = startSharer();
      await waitFor(`${name}: sharer joined`, () => sharer.has((l) => l === 'connected'));
      viewer = await openViewer(browser, platform);
    }
    const page = viewer.page;
    await waitFor(`${name}: sharer joined`, () => sharer.has((l) => l === 'connected'));
    await waitFor(`${name}: peer connected at the sharer`, () => sharer.has((l) => l === 'client-connected'));
    const picture = await waitFor(`${name}: the window's colour decoded`, async () => {
      const p = await page.evaluate(() => window.viewer.sample(0.5, 0.5));
      return near(p, COLOUR, 24) ? p : null;
    });
    process.stderr.write(`${name}: decoded ${JSON.stringify(picture)}\n`);
    await waitFor(`${name}: data channel open`, async () => (await viewer.state()).channelState === 'open');

    // Real pointer input over the video.
    const box = await page.locator('#video').boundingBox();
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.75);
    const move = await nextMessage(sharer, 'a move', (m) => m.action === 'move-action' &&
      Math.abs(m.posX - 0.25) < 0.01 && Math.abs(m.posY - 0.75) < 0.01);
    check(move.orginX === 0 && move.orginY === 0, `origin ${move.orginX},${move.orginY}`);
    await page.mouse.down();
    await page.mouse.up();
    await nextMessage(sharer, 'left down', (m) => m.action === 'mouse-down-left' && Math.abs(m.posX - 0.25) < 0.01);
    await nextMessage(sharer, 'left up', (m) => m.action === 'mouse-up-left');
    await page.mouse.click(box.x + box.width * 0.5, box.y + box.height * 0.5, { button: 'right' });

    // Keys as Windows key codes (the click gave the video the keyboard focus).
    for (const [key, code] of [['a', 65], ['ArrowDown', 40], ['Enter', 13], ['Digit7', 55]]) {
      await page.keyboard.press(key);
      await nextMessage(sharer, `key ${key}`, (m) => m.action === 'key-down' && m.key === code);
    }
    // The channel is ordered: once the keys are in, every right-button message is too. One
    // message is a whole click on the sharing side, so one right click sends one.
    const rights = messages(sharer).filter((m) => m.action === 'mouse-down-right' || m.action === 'mouse-up-right');
    check(rights.length === 1 && rights[0].action === 'mouse-down-right' &&
          Math.abs(rights[0].posX - 0.5) < 0.01, `right clicks: ${JSON.stringify(rights)}`);

    await page.uncheck('#control');
    await nextMessage(sharer, 'give-control false', (m) => m.action === 'give-control' && m.hasControl === false);
    await page.check('#control');
    await nextMessage(sharer, 'give-control true', (m) => m.action === 'give-control' && m.hasControl === true);
    await page.click('#end');
    await nextMessage(sharer, 'quit-app', (m) => m.action === 'quit-app');

    // The sharer ends the session: the page sees it close.
    sharer.send('end');
    await waitFor(`${name}: sharer ended`, () => sharer.has((l) => l === 'ended'));
    sharer.send('quit');
    const ended = await waitFor(`${name}: the page sees the end`, async () => (await viewer.state()).ended);
    process.stderr.write(`${name}: page says "${ended}"\n`);
    await sharer.waitExit();
    check(sharer.exited.code === 0, `sharer exit ${JSON.stringify(sharer.exited)}`);
    check(!sharer.has((l) => l.startsWith('error')), 'sharer reported an error');
  } finally {
    if (sharer) sharer.stop();
    if (viewer) await viewer.context.close();
  }
}

// The conference server admits the sharer by the access token the platform issued.
function sharerEnv(platform, env = process.env) {
  return Object.assign({}, env, { MARV_E2E_ACCESS_TOKEN: platform.accessToken });
}

async function connectedPair(browser, platform, name, env = process.env) {
  const sharer = new Process('sharer', SHARER,
    [platform.hostPort, platform.caFile, platform.sessionId, COLOUR.toString(16)],
    { env: sharerEnv(platform, env) });
  await waitFor(`${name}: sharer joined`, () => sharer.has((l) => l === 'connected'));
  const viewer = await openViewer(browser, platform);
  await waitFor(`${name}: the window's colour decoded`, async () =>
    near(await viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5)), COLOUR, 24));
  return { sharer, viewer };
}

async function endSharer(sharer) {
  sharer.send('end');
  await waitFor('sharer ended', () => sharer.has((l) => l === 'ended'));
  sharer.send('quit');
  await sharer.waitExit();
  check(sharer.exited.code === 0, `sharer exit ${JSON.stringify(sharer.exited)}`);
}

async function conferenceServerRestart(browser, platform) {
  const name = 'conference server restarted';
  process.stderr.write(`== ${name}\n`);
  const { sharer, viewer } = await connectedPair(browser, platform, name);
  try {
    const joins = (await viewer.state()).joins;
    platform.send('restart-conference');
    // The broken stream closes the sharer's connection; both sides join again and the page
    // decodes new frames on a new connection.
    await waitFor(`${name}: the sharer's connection closed`, () => sharer.has((l) => l === 'disconnect'));
    await waitFor(`${name}: the page joined again`, async () => (await viewer.state()).joins > joins);
    await waitFor(`${name}: connected again`, () =>
      sharer.count((l) => l === 'client-connected') >= 2);
    const frames = await waitFor(`${name}: connection up`, async () => {
      const state = await viewer.state();
      return state.connectionState === 'connected' ? state.framesDecoded + 1 : 0;
    });
    await waitFor(`${name}: video again`, async () => {
      const state = await viewer.state();
      return state.framesDecoded >= frames + 2 &&
        near(await viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5)), COLOUR, 24);
    });
    await endSharer(sharer);
  } finally {
    sharer.stop();
    await viewer.context.close();
  }
}

// Five sessions in a row in one sharing process, each watched to its end by the same page: the
// resident memory after the last sessions stays near that after the second (the first warms up
// the media stack's pools and codecs).
async function fiveSessions(browser, platform) {
  const name = 'five sessions in one process';
  process.stderr.write(`== ${name}\n`);
  // Allocator settings under which the resident size follows what is alive, not a peak.
  const env = Object.assign({}, process.env, STEADY_ALLOCATOR_ENV);
  const { sharer, viewer } = await connectedPair(browser, platform, name, env);
  const sizes = [];
  try {
    for (let session = 1; session <= 5; ++session) {
      if (session > 1) sharer.send('start');
      await waitFor(`${name}: session ${session} connected`,
                    () => sharer.count((l) => l === 'client-connected') >= session);
      const frames = await waitFor(`${name}: session ${session} at the page`, async () => {
        const state = await viewer.state();
        return state.connectionState === 'connected' ? state.framesDecoded + 1 : 0;
      });
      await waitFor(`${name}: session ${session} video`, async () =>
        (await viewer.state()).framesDecoded >= frames + 2 &&
        near(await viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5)), COLOUR, 24));
      sharer.send('end');
      await waitFor(`${name}: session ${session} ended`, () => sharer.count((l) => l === 'ended') >= session);
      await waitFor(`${name}: session ${session} closed at the page`, async () => (await viewer.state()).ended);
      sizes.push(residentMb(sharer.child.pid));
    }
    process.stderr.write(`${name}: resident MB after each session ${sizes.map((s) => s.toFixed(1)).join(' ')}\n`);
    // What a session leaves behind stays: the lower of the last two sizes counts, so memory that
    // a session's teardown returns a moment after its end does not.
    const growth = Math.min(sizes[3], sizes[4]) - sizes[1];
    check(growth < GROWTH_LIMIT_MB, `resident memory grew ${growth.toFixed(1)} MB from session 2 to 5`);
    check(!sharer.has((l) => l.startsWith('error')), 'sharer reported an error');
    sharer.send('quit');
    await sharer.waitExit();
  } finally {
    sharer.stop();
    await viewer.context.close();
  }
}

async function viewerBrowserKilled(platform) {
  const name = 'viewer browser killed';
  process.stderr.write(`== ${name}\n`);
  const server = await playwright().chromium.launchServer({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  const doomed = await playwright().chromium.connect(server.wsEndpoint());
  const { sharer } = await connectedPair(doomed, platform, name);
  try {
    const disconnects = sharer.count((l) => l === 'disconnect');
    server.process().kill('SIGKILL');
    // Nothing says goodbye: the sharer learns of it from the silent transport (15 s), with room
    // for a loaded machine.
    await waitFor(`${name}: the sharer's connection failed`,
                  () => sharer.count((l) => l === 'disconnect') > disconnects, 45000);
    check(!sharer.exited, 'the sharer ended');
    await endSharer(sharer);
  } finally {
    sharer.stop();
  }
}

// One HTTPS request to the platform's origin, trusting its CA: the status code.
function request(platform, method, urlPath, headers, body) {
  const https = require('https');
  const fs = require('fs');
  return new Promise((resolve, reject) => {
    const req = https.request(platform.origin + urlPath, {
      method, headers, ca: fs.readFileSync(platform.caFile),
    }, (reply) => {
      reply.resume();
      reply.on('end', () => resolve(reply.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Every local user reaches the platform's port: the conference server and the realtime settings
// answer only the page that shows the run's key, or the application with its access token.
async function strangersRefused(browser, platform) {
  const name = 'strangers refused';
  process.stderr.write(`== ${name}\n`);
  const key = new URLSearchParams(new URL(platform.viewerUrl).hash.slice(1)).get('key');
  check(key && key.length >= 16, `viewer key ${key}`);
  const conference = '/stun/tessaline.ashx?token=00000000&src=web';
  const handshake = (token) => JSON.stringify([{
    channel: '/meta/handshake', id: '1', version: '1.0', supportedConnectionTypes: ['long-polling'],
    ext: { 'zorv.meta': { token } },
  }]);
  const json = { 'Content-Type': 'application/json' };
  const cases = [
    ['handshake without the key', 'POST', conference, json, handshake('guess'), 403],
    ['handshake with a wrong key', 'POST', conference, { ...json, 'X-Viewer-Key': 'f00' },
     handshake('guess'), 403],
    ['a made-up client', 'POST', conference, json,
     JSON.stringify([{ channel: '/meta/connect', clientId: '1', connectionType: 'long-polling' }]), 403],
    ['realtime settings without the key', 'GET', '/viewer/realtime.json', {}, undefined, 403],
    ['realtime settings with a wrong key', 'GET', '/viewer/realtime.json', { 'X-Viewer-Key': 'f00' },
     undefined, 403],
    ['realtime settings with the key', 'GET', '/viewer/realtime.json', { 'X-Viewer-Key': key },
     undefined, 200],
    ['handshake with the key', 'POST', conference, { ...json, 'X-Viewer-Key': key },
     handshake('guess'), 200],
    ['handshake with the access token', 'POST', conference, json, handshake(platform.accessToken), 200],
  ];
  for (const [what, method, urlPath, headers, body, expected] of cases) {
    const status = await request(platform, method, urlPath, headers, body);
    check(status === expected, `${name}: ${what}: ${status}, expected ${expected}`);
  }
  // The page without the key in its address does not join.
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  try {
    const page = await context.newPage();
    await page.goto(platform.viewerUrl.replace(/#.*$/, ''));
    await waitFor(`${name}: the page without a key says so`, async () =>
      (await page.evaluate(() => window.viewer.state.status)) === 'No key given in the page address.');
    check(!(await page.evaluate(() => window.viewer.state.joined)), 'joined without the key');
  } finally {
    await context.close();
  }
}

(async () => {
  const platform = await startPlatform(PLATFORM);
  const browser = await playwright().chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  let failed = false;
  try {
    await strangersRefused(browser, platform);
    await scenario(browser, platform, false);
    await scenario(browser, platform, true);
    await conferenceServerRestart(browser, platform);
    await fiveSessions(browser, platform);
    await viewerBrowserKilled(platform);
  } catch (e) {
    failed = true;
    process.stderr.write(`FAILED: ${e.message}\n`);
  } finally {
    await browser.close();
    await platform.quit();
  }
  process.exit(failed ? 1 : 0);
})();
