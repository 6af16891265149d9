// One sharing session of the real application, as a user meets it, with the viewer page of the
// local platform in real Chromium: launch link -> "Authenticated." -> the chooser lists a window
// of another X client, chosen by a real (XTest) click -> the page decodes that window's colour ->
// the page's pointer and keys arrive at that window as X events at the right pixels, and none
// after "give-control" with false -> a stroke drawn on the overlay (real drag) shows in the
// page's picture -> "quit-app" from the page ends the session: "Not Connected." and the page sees
// the close. Then a second session in the same process, ended by closing the shared window. The
// application's status line is read from its standard output.
// In signalling mode 15 (the realtime service; the page uses the service's own SDK) the platform
// also drops the application's realtime socket mid-session: the client resumes, the session goes
// on with its video and remote control, and the status line still says "Connected.".
// Usage: node session.js <local-platform> <Marvollipeska> <e2e_x_client> [<mode, 5 or 15>]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { waitFor, Process, startPlatform, CHROMIUM_FLAGS, playwright, openViewer, near, check,
        statusOf, appEnv, shareWithApp, pickInChooser, ask } = require('./lib');

const [PLATFORM, APP, XCLIENT, MODE = '5'] = process.argv.slice(2);
const CHROMIUM = process.env.MARV_CHROMIUM || '/usr/bin/chromium';
const COLOUR = 0xc04020;
const WIDTH = 640;
const HEIGHT = 540;

const events = (target, kind) => target.lines.filter((l) => l.startsWith(kind + ' '))
  .map((l) => l.split(' ').slice(1));

// The realtime server drops the application's socket (the page's stays): the client resumes its
// connection, and the peer connection, which never depended on it, carries on.
async function realtimeDropped(platform, app, target, viewer, at, landed) {
  const upgrades = async () => (await askPlatform(platform, 'realtime-upgrades')).split(' ').map(Number);
  const [before, resumesBefore] = await upgrades();
  check(before >= 1, 'the application has no realtime connection');
  const statusesBefore = statusOf(app).length;
  platform.send('drop-realtime');
  await waitFor('the drop', () => platform.has((l) => l === 'done: drop-realtime'));
  await waitFor('the realtime connection to resume', async () => (await upgrades())[1] > resumesBefore);
  const frames = (await viewer.state()).framesDecoded;
  await waitFor('video after the resume', async () => (await viewer.state()).framesDecoded > frames + 5);
  check(near(await viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5)), COLOUR, 24),
        'the picture changed after the resume');
  await viewer.page.mouse.move(...at(0.3, 0.6));
  await waitFor('a move after the resume', () => events(target, 'motion').some(landed(0.3, 0.6)));
  const since = statusOf(app).slice(statusesBefore);
  check(statusOf(app).pop() === 'Connected.' && !since.some((s) => s !== 'Connected.'),
        `statuses after the drop: ${JSON.stringify(since)}`);
  check((await viewer.state()).connectionState === 'connected', 'the page lost its connection');
}

// Sends a command to the platform and returns the rest of its answer line.
async function askPlatform(platform, command) {
  const prefix = command + ': ';
  const before = platform.count((l) => l.startsWith(prefix));
  platform.send(command);
  await waitFor(command, () => platform.count((l) => l.startsWith(prefix)) > before);
  return platform.lines.filter((l) => l.startsWith(prefix)).pop().slice(prefix.length);
}

(async () => {
  const platform = await startPlatform(PLATFORM, Number(MODE));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'marv-e2e-session-'));
  const browser = await playwright().chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  let app = null;
  let target = null;
  let failed = false;
  try {
    // In mode 15 the page joins once the application waits for it in the first session (each
    // side sees the other arrive and offers; of the two crossing offers one exchange survives on
    // both sides, and the session goes on) and is already there for the second (only the page
    // offers).
    const join = async () => {
      const page = await openViewer(browser, platform);
      await waitFor('the page to join', async () => (await page.state()).joined);
      return page;
    };
    let viewer = MODE === '15' ? null : await join();
    ({ app, target } = await shareWithApp(platform, APP, XCLIENT,
                                          { width: WIDTH, height: HEIGHT, colour: COLOUR, tmp }));
    await waitFor('"Connected."', () => statusOf(app).includes('Connected.'));
    if (!viewer) viewer = await join();
    await waitFor("the window's colour at the page", async () =>
      near(await viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5)), COLOUR, 24));
    await waitFor('data channel open', async () => (await viewer.state()).channelState === 'open');
    check(!statusOf(app).includes('Not Connected.'), 'the session ended while it was being set up');

    // The page's pointer over the video lands on the window at the same fractions.
    const box = await viewer.page.locator('#video').boundingBox();
    const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
    const landed = (fx, fy) => (e) => Math.abs(Number(e[0]) - WIDTH * fx) <= 4 &&
      Math.abs(Number(e[1]) - HEIGHT * fy) <= 4;
    await viewer.page.mouse.move(...at(0.25, 0.75));
    await waitFor('the move at the window', () => events(target, 'motion').some(landed(0.25, 0.75)));
    await viewer.page.mouse.down();
    await viewer.page.mouse.up();
    await waitFor('the left click at the window', () =>
      events(target, 'press').some((e) => e[0] === '1' && landed(0.25, 0.75)(e.slice(1))) &&
      events(target, 'release').some((e) => e[0] === '1'));
    await viewer.page.keyboard.press('a');
    await waitFor('the key at the window', () => target.has((l) => l === 'key a'));

    // Control taken away: nothing arrives until it is given back (the channel is ordered).
    await viewer.page.uncheck('#control');
    await viewer.page.mouse.move(...at(0.5, 0.5));
    await viewer.page.keyboard.press('b');
    await viewer.page.check('#control');
    await viewer.page.mouse.move(...at(0.75, 0.25));
    await waitFor('the move after control came back', () => events(target, 'motion').some(landed(0.75, 0.25)));
    check(!events(target, 'motion').some(landed(0.5, 0.5)), 'a move arrived without control');
    check(!target.has((l) => l === 'key b'), 'a key arrived without control');

    if (MODE === '15') await realtimeDropped(platform, app, target, viewer, at, landed);

    // A stroke drawn on the overlay over the shared window shows in the page's picture (burnt in
    // black): the Draw tool of the toolbar, then a real drag across the window.
    const toolbar = await waitFor('the toolbar', async () => {
      const found = await ask(target, 'find Marvollipeska Toolbar', 'found ');
      return found === 'none' ? null : found.split(' ').map(Number);
    });
    // Whole pixels: the X client reads integers (the toolbar's width follows its labels' font).
    const [cx, cy] = [Math.round(toolbar[0] + toolbar[2] / 2), Math.round(toolbar[1] + toolbar[3] / 2)];
    const [wx, wy] = target.line('window ').split(' ').slice(1, 3).map(Number);
    const strokeY = Math.round(HEIGHT * 0.4);
    const beneathStrokeStart = () => ask(target, `pointer ${wx + 100} ${wy + strokeY}`, 'pointer ');
    check(await beneathStrokeStart() === 'own', 'the overlay took a click meant for the window before drawing');
    await ask(target, `click ${cx} ${cy}`, 'clicked');
    // The darkest pixel (r + g + b) of the picture's centre column around the stroke's line.
    const darkest = () => viewer.page.evaluate((fy) => {
      let best = 765;
      for (let dy = -8; dy <= 8; dy += 1) {
        const p = window.viewer.sample(0.5, fy + dy / 900);
        if (p) best = Math.min(best, p.r + p.g + p.b);
      }
      return best;
    }, strokeY / HEIGHT);
    check(await darkest() > 200, 'the line is dark before the stroke');
    // The click only asks for the drawing pane: the application raises the overlay and widens
    // its input shape on its own later turns, and a drag that starts before that lands on the
    // window beneath. The X server says where a press at the stroke's start goes.
    await waitFor('the drawing pane over the window', async () => await beneathStrokeStart() === 'other');
    await ask(target, `drag ${wx + 100} ${wy + strokeY} ${wx + WIDTH - 100} ${wy + strokeY}`, 'dragged');
    await waitFor('the stroke at the page', async () => await darkest() < 120);

    // The page ends the session.
    await viewer.page.click('#end');
    await waitFor('"Not Connected."', () => statusOf(app).includes('Not Connected.'));
    await waitFor('the page to see the end', async () => (await viewer.state()).ended);
    check(!app.exited, `the application ended: ${JSON.stringify(app.exited)}`);

    // A second session in the same process (its link handed over by a second start), ended by
    // closing the shared window: the overlay ends it.
    const second = new Process('app-second', APP, [platform.link], { env: appEnv(platform, tmp) });
    check((await second.waitExit()).code === 0, 'the second start did not hand its link over');
    await pickInChooser(app, target, 2);
    await waitFor('the second session at the page', async () =>
      (await viewer.state()).connectionState === 'connected' &&
      near(await viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5)), COLOUR, 24));
    await ask(target, 'close', 'closed');
    await waitFor('"Not Connected." again', () =>
      statusOf(app).filter((s) => s === 'Not Connected.').length >= 2);
    await waitFor('the page to see the second end', async () => (await viewer.state()).ended);
    check(!app.exited, `the application ended: ${JSON.stringify(app.exited)}`);
    // The platform's loopback TURN host: no lookups of the service's host, and no warnings.
    check(!app.errorLines.some((l) => l.includes("Can't resolve")),
          'the application looked up a TURN or STUN host that does not exist here');
    check(!app.lines.concat(app.errorLines).some((l) => /access_?token=/i.test(l)),
          'a connection URL with its token appeared in the output');
    process.stderr.write(`statuses: ${JSON.stringify(statusOf(app))}\n`);
  } catch (e) {
    failed = true;
    process.stderr.write(`FAILED: ${e.message}\n`);
  } finally {
    if (app) await app.end();
    if (target) {
      target.child.stdin.end();
      target.stop();
    }
    await browser.close();
    await platform.quit();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
})();
