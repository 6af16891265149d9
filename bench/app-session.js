// One viewer page and the application sharing another X client's window to it, through the local
// platform stand-in, for the benchmark scripts that time something across that session.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const lib = require(path.join(__dirname, '..', 'tests', 'e2e', 'lib'));

const CHROMIUM = process.env.MARV_CHROMIUM || '/usr/bin/chromium';

// Runs body(viewer, shared) once the page has joined and the application shares the window;
// tears everything down afterwards and sets a failing exit code when anything failed.
async function withSharedWindow({ platformExe, appExe, xclientExe, width, height, colour }, body) {
  const platform = await lib.startPlatform(platformExe);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'marv-bench-'));
  const browser = await lib.playwright().chromium.launch({ executablePath: CHROMIUM, args: lib.CHROMIUM_FLAGS });
  let shared = null;
  try {
    const viewer = await lib.openViewer(browser, platform);
    await lib.waitFor('the page to join', async () => (await viewer.state()).joined);
    shared = await lib.shareWithApp(platform, appExe, xclientExe, { width, height, colour, tmp });
    await body(viewer, shared);
  } catch (e) {
    console.error(`FAILED: ${e.message}`);
    process.exitCode = 1;
  } finally {
    if (shared) {
      await shared.app.end();
      shared.target.child.stdin.end();
      shared.target.stop();
    }
    await browser.close();
    await platform.quit();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

module.exports = { withSharedWindow };
