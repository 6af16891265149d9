// Capture -> decoded latency of the application on loopback: the shared window (another X client,
// e2e_x_client) paints the wall clock into its top strip every 2 ms, so every captured frame
// carries the moment it was grabbed; the viewer page reads that time back from each new decoded
// frame and compares it with the moment the frame was handed to the compositor
// (requestVideoFrameCallback's presentationTime). The wait for the next capture tick is thereby
// left out: the time read is the grab's, not the paint's. The page and the window read the same
// machine clock.
// Usage: node capture-latency.js <local-platform> <Marvollipeska> <e2e_x_client>
// MARV_LATENCY_SECONDS sets the measured time (default 30 s).
'use strict';

const path = require('path');
const lib = require(path.join(__dirname, '..', 'tests', 'e2e', 'lib'));
const { withSharedWindow } = require('./app-session');

const [PLATFORM, APP, XCLIENT] = process.argv.slice(2);
const SECONDS = Number(process.env.MARV_LATENCY_SECONDS || 30);
const COLOUR = 0x808080;
const WIDTH = 640;
const HEIGHT = 540;
// As painted by e2e_x_client's "clock": bits of the time in ms, blocks of 32 window pixels.
const BITS = 20;
const BLOCK = 32;

// Runs in the page: reads the clock strip of every new frame as it is presented.
function watchClock([bits, block, width, height]) {
  const video = document.getElementById('video');
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  window.clockReadings = [];
  window.clockRejected = 0;
  const onFrame = (now, meta) => {
    const w = video.videoWidth;
    const h = video.videoHeight;
    // The strip's row of block centres, scaled from the window to the frame.
    const y = Math.floor(((block / 2) / height) * h);
    canvas.width = w;
    canvas.height = 1;
    ctx.drawImage(video, 0, y, w, 1, 0, 0, w, 1);
    const row = ctx.getImageData(0, 0, w, 1).data;
    let code = 0;
    let clear = true;
    for (let bit = 0; bit < bits; ++bit) {
      const x = Math.floor((((bit + 0.5) * block) / width) * w);
      const level = (row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2]) / 3;
      if (level > 64 && level < 192) clear = false;
      code = code * 2 + (level < 128 ? 1 : 0);
    }
    if (clear) {
      // receiveTime (the frame's last packet in) tells the network side from the page's own.
      window.clockReadings.push({
        code,
        presented: performance.timeOrigin + meta.presentationTime,
        received: meta.receiveTime === undefined ? null : performance.timeOrigin + meta.receiveTime,
      });
    } else {
      window.clockRejected += 1;
    }
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
}

withSharedWindow({ platformExe: PLATFORM, appExe: APP, xclientExe: XCLIENT, width: WIDTH, height: HEIGHT,
                   colour: COLOUR }, async (viewer, shared) => {
  await lib.ask(shared.target, 'clock', 'clock');
  await lib.waitFor('a decoded frame', async () => (await viewer.state()).framesDecoded > 0, 60000);
  // The first frames after the keyframe are still sharpening.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  await viewer.page.evaluate(watchClock, [BITS, BLOCK, WIDTH, HEIGHT]);
  await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
  const { readings, rejected } = await viewer.page.evaluate(
    () => ({ readings: window.clockReadings, rejected: window.clockRejected }));
  const modulus = 2 ** BITS;
  const since = (code, at) => ((Math.floor(at) % modulus - code) % modulus + modulus) % modulus;
  const presented = [];
  const received = [];
  let last = -1;
  for (const reading of readings) {
    // One figure per captured frame: a frame presented again shows the same time.
    if (reading.code === last) continue;
    last = reading.code;
    presented.push(since(reading.code, reading.presented));
    if (reading.received !== null) received.push(since(reading.code, reading.received));
  }
  lib.check(presented.length > 0, 'no frame carried a readable clock');
  const summary = (delays) => {
    delays.sort((a, b) => a - b);
    return `median ${delays[delays.length >> 1]} ms, 90th percentile ` +
      `${delays[Math.floor(delays.length * 0.9)]} ms, min ${delays[0]} ms, max ${delays[delays.length - 1]} ms`;
  };
  console.log(`capture -> decoded over ${presented.length} frames (${rejected} unreadable): ${summary(presented)}`);
  if (received.length > 0) console.log(`capture -> received: ${summary(received)}`);
});
