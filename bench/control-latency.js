// Remote-control latency of the application: from the viewer page handing a "move-action" to its
// data channel to the X event at the shared window (another X client, e2e_x_client, reporting its
// input), on loopback. The page and this script read the same machine clock; the window's report
// reaches this script through a pipe.
// Usage: node control-latency.js <local-platform> <Marvollipeska> <e2e_x_client>
'use strict';

const path = require('path');
const lib = require(path.join(__dirname, '..', 'tests', 'e2e', 'lib'));
const { withSharedWindow } = require('./app-session');

const [PLATFORM, APP, XCLIENT] = process.argv.slice(2);
const COLOUR = 0x3050b0;
const WIDTH = 640;
const HEIGHT = 540;
const MOVES = 60;

withSharedWindow({ platformExe: PLATFORM, appExe: APP, xclientExe: XCLIENT, width: WIDTH, height: HEIGHT,
  colour: COLOUR }, async (viewer, shared) => {
  await lib.waitFor('data channel open', async () => (await viewer.state()).channelState === 'open');
  // Arrival times of the window's reports, taken as they come (the library's waits poll).
  const arrivals = [];
  require('readline').createInterface({ input: shared.target.child.stdout })
    .on('line', (line) => arrivals.push({ line, at: Date.now() }));
  const delays = [];
  for (let i = 0; i < MOVES; ++i) {
    // A new pixel each time, so each report belongs to one message.
    const x = 20 + (i * 37) % (WIDTH - 40);
    const y = 20 + (i * 23) % (HEIGHT - 40);
    // The window reports whole pixels; the message carries the pixel's centre.
    const landed = (l) => {
      const [kind, ex, ey] = l.split(' ');
      return kind === 'motion' && Math.abs(Number(ex) - x) <= 1 && Math.abs(Number(ey) - y) <= 1;
    };
    const seen = arrivals.filter((a) => landed(a.line)).length;
    const sent = await viewer.page.evaluate(([fx, fy]) => {
      const at = Date.now();
      window.viewer.send({ action: 'move-action', posX: fx, posY: fy });
      return at;
    }, [(x + 0.5) / WIDTH, (y + 0.5) / HEIGHT]);
    const arrival = await lib.waitFor(`move ${i}`, () => arrivals.filter((a) => landed(a.line))[seen]);
    delays.push(arrival.at - sent);
  }
  delays.sort((a, b) => a - b);
  console.log(`remote control -> X event over ${delays.length} moves: median ${delays[delays.length >> 1]} ms, ` +
    `90th percentile ${delays[Math.floor(delays.length * 0.9)]} ms, max ${delays[delays.length - 1]} ms`);
});
