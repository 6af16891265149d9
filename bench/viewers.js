// CPU and resident memory of a sharing process while it shares one window to 1 and then to 5
// viewer pages in real Chromium, through the local platform stand-in. The sharing process is
// e2e_engine_sharer (our conference service with its real capture of a solid X window), or with
// --app the application itself, which picks the window of e2e_x_client in its chooser.
// Usage: node viewers.js <local-platform> <e2e_engine_sharer>
//        node viewers.js --app <local-platform> <Marvollipeska> <e2e_x_client>
// MARV_VIEWERS_SECONDS sets the measured time per viewer count (default 60 s), MARV_VIEWERS_COUNTS
// the viewer counts (default "1,5"). Each line gives the one-minute load average at its start: the
// figure is fair only on a quiet machine.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const lib = require(path.join(__dirname, '..', 'tests', 'e2e', 'lib'));

const APP_MODE = process.argv[2] === '--app';
const [PLATFORM, SHARER, XCLIENT] = process.argv.slice(APP_MODE ? 3 : 2);
const CHROMIUM = process.env.MARV_CHROMIUM || '/usr/bin/chromium';
const SECONDS = Number(process.env.MARV_VIEWERS_SECONDS || 60);
const COUNTS = (process.env.MARV_VIEWERS_COUNTS || '1,5').split(',').map(Number).filter((n) => n > 0);
const COLOUR = 0x30a050;
const TICKS = 100;  // sysconf(_SC_CLK_TCK) on Linux

function cpuSeconds(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;  // utime, stime
}
function residentMb(pid) {
  const found = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return found ? Number(found[1]) / 1024 : 0;
}
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the sharing process for the platform's meeting, once the viewer pages are there.
async function startSharer(platform) {
  if (APP_MODE) {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'marv-viewers-'));
    const { app, target } = await lib.shareWithApp(platform, SHARER, XCLIENT,
                                                   { width: 640, height: 540, colour: COLOUR, tmp });
    return {
      pid: app.child.pid,
      stop: async () => {
        await app.end();
        target.child.stdin.end();
        target.stop();
        fs.rmSync(tmp, { recursive: true, force: true });
      },
    };
  }
  // The stand-in answers the sharer only with the access token of its launch link.
  const sharer = new lib.Process('sharer', SHARER,
    [platform.hostPort, platform.caFile, platform.sessionId, COLOUR.toString(16)],
    { env: Object.assign({}, process.env, { MARV_E2E_ACCESS_TOKEN: platform.accessToken }) });
  await lib.waitFor('the sharer to join', () => sharer.has((l) => l === 'connected'));
  return {
    pid: sharer.child.pid,
    stop: async () => {
      sharer.send('end');
      await lib.waitFor('the session to end', () => sharer.has((l) => l === 'ended'), 20000).catch(() => {});
      sharer.send('quit');
      await lib.waitFor('the sharer to end', () => sharer.exited, 20000).catch(() => sharer.stop());
    },
  };
}

async function measure(viewers) {
  const platform = await lib.startPlatform(PLATFORM);
  const browser = await lib.playwright().chromium.launch({ executablePath: CHROMIUM, args: lib.CHROMIUM_FLAGS });
  let sharer = null;
  try {
    const pages = [];
    for (let i = 0; i < viewers; ++i) {
      const viewer = await lib.openViewer(browser, platform);
      await lib.waitFor('a viewer to join', async () => (await viewer.state()).joined);
      pages.push(viewer);
    }
    sharer = await startSharer(platform);
    for (const viewer of pages) {
      await lib.waitFor('a viewer to decode', async () =>
        lib.near(await viewer.page.evaluate(() => window.viewer.sample(0.5, 0.5)), COLOUR, 24), 60000);
    }
    await pause(5000);
    const pid = sharer.pid;
    const load = os.loadavg()[0];
    const cpuBefore = cpuSeconds(pid);
    const start = Date.now();
    const rss = [];
    while (Date.now() - start < SECONDS * 1000) {
      rss.push(residentMb(pid));
      await pause(1000);
    }
    const wall = (Date.now() - start) / 1000;
    const cpu = 100 * (cpuSeconds(pid) - cpuBefore) / wall;
    const frames = await Promise.all(pages.map((v) => v.page.evaluate(() => window.viewer.state.framesDecoded)));
    console.log(`${APP_MODE ? 'application' : 'engine'} viewers=${viewers} seconds=${wall.toFixed(0)} ` +
      `load_average=${load.toFixed(1)} ` +
      `cpu=${cpu.toFixed(2)}% of one core rss_mb first=${rss[0].toFixed(1)} ` +
      `min=${Math.min(...rss).toFixed(1)} max=${Math.max(...rss).toFixed(1)} ` +
      `last=${rss[rss.length - 1].toFixed(1)} frames_decoded_per_viewer=${frames.join(',')}`);
    return cpu;
  } finally {
    if (sharer) await sharer.stop();
    await browser.close();
    await platform.quit();
  }
}

(async () => {
  const cpu = {};
  for (const count of COUNTS) cpu[count] = await measure(count);
  if (cpu[1] !== undefined && cpu[5] !== undefined) {
    console.log(`five viewers / one viewer CPU = ${(cpu[5] / Math.max(cpu[1], 0.01)).toFixed(2)}`);
  }
})().catch((e) => {
  console.error(`FAILED: ${e.message}`);
  process.exit(1);
});
