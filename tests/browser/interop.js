// Interoperability of our peer connection with Chromium (Debian's /usr/bin/chromium, headless,
// driven by playwright-core). The test's own loopback signalling channel: our peer is a child
// process speaking the JSON wire forms a line at a time; the page talks to it through an exposed
// function. Runs: the browser answers our offer, then the browser offers; then both again with
// the browser accepting H.264 only (skipped when this Chromium cannot decode H.264).
// Usage: node interop.js <browser-peer executable> [--latency | --stress N]
// With --stress N it runs the browser-answers scenario N times, each up to the browser's first
// text (no page-close wait), and fails when any run loses that text.
// MARV_CHROMIUM_FLAGS (space-separated) adds browser flags, e.g. "--enable-logging=stderr --v=1"
// with DEBUG=pw:browser prints Chromium's log, SCTP packets of its data channels included.
// With --latency it measures instead: 1600 x 900 frames raised every 0.3 s, each in a colour of a
// palette, and the page's decode time of each colour against its raise (same machine clock).
'use strict';

const http = require('http');
const readline = require('readline');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const { waitFor } = require('./wait');

const PEER = process.argv[2];
const CHROMIUM = process.env.MARV_CHROMIUM || '/usr/bin/chromium';
const WIDTH = 320;
const HEIGHT = 240;
const COLOUR = { r: 0xe0, g: 0x70, b: 0x20 };
// Our peer's own connect rule: a connection not Connected 30 s after connecting began fails by
// itself, so a wait for Connected ends by then either way; the rest is slack for a loaded machine
// (Chromium's start, our pipeline's).
const CONNECT_DEADLINE_MS = 30000 + 15000;
// Waits for the first frames, the codec and the first text once connected: on a loaded machine
// the encoders' and Chromium's decoder's start take seconds.
const MEDIA_DEADLINE_MS = 30000;
// 15 s of silence after the last packet (the dead-stream rule), plus the rule's check period and
// slack for a loaded machine.
const CLOSE_SEEN_DEADLINE_MS = 15000 + 15000;
const ENDED = ['Failing', 'Closing', 'Failed', 'Closed'];
const FLAGS = [
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--allow-loopback-in-peer-connection',
  '--use-fake-ui-for-media-stream',
  // CI runs as root in a container: no user namespaces for the sandbox, a small /dev/shm.
  '--no-sandbox',
  '--disable-dev-shm-usage',
  ...(process.env.MARV_CHROMIUM_FLAGS || '').split(' ').filter((f) => f),
];

const PAGE = `<!doctype html><html><body>
<video id="v" autoplay muted playsinline width="${WIDTH}" height="${HEIGHT}"></video>
<canvas id="c" width="${WIDTH}" height="${HEIGHT}"></canvas>
<script>
  const pending = [];
  window.channels = [];
  window.received = [];
  window.sends = 0;
  // Whether Chromium's network side holds the channel open as well. Chromium announces a channel
  // that the peer opened in-band in ondatachannel, already "open" (no open event follows), before
  // its network thread has opened it: a send() in that gap is dropped, with no exception and the
  // buffered amount back to 0, only "Send failed INVALID_STATE" in Chromium's log. The statistics
  // are gathered on that network thread after Chromium's own step that opens the channel, so a
  // channel they report open takes a send.
  async function canSend(dc) {
    const stats = await window.pc.getStats();
    let open = false;
    stats.forEach((s) => {
      if (s.type === 'data-channel' && s.dataChannelIdentifier === dc.id) open = s.state === 'open';
    });
    return open;
  }
  // Sends the greeting once, as soon as the channel is open on both of Chromium's sides. The open
  // may be reported by an event, by the state alone, or late by the statistics, so the channel is
  // also watched until the greeting has gone.
  function useChannel(dc) {
    window.channels.push(dc);
    let sent = false;
    let checking = false;
    const greet = async () => {
      if (sent || checking || dc.readyState !== 'open') return;
      checking = true;
      try {
        if (!(await canSend(dc))) return;
        if (sent || dc.readyState !== 'open') return;
        sent = true;
        window.sends++;
        dc.send('hello from chromium over ' + dc.label);
      } finally {
        checking = false;
      }
    };
    dc.addEventListener('open', greet);
    const watch = setInterval(() => {
      if (sent || dc.readyState === 'closed') clearInterval(watch); else greet();
    }, 5);
    greet();
  }
  // Restricts a video transceiver to H.264 (every profile and mode this Chromium has).
  window.h264Only = false;
  function preferH264(transceiver) {
    const codecs = RTCRtpReceiver.getCapabilities('video').codecs
      .filter((c) => c.mimeType.toLowerCase() === 'video/h264');
    transceiver.setCodecPreferences(codecs);
  }
  window.canDecodeH264 = () => RTCRtpReceiver.getCapabilities('video').codecs
    .some((c) => c.mimeType.toLowerCase() === 'video/h264');
  window.receivedCodec = async () => {
    const stats = await window.pc.getStats();
    let codecId = null;
    stats.forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') codecId = s.codecId; });
    const codec = codecId ? stats.get(codecId) : null;
    return codec ? codec.mimeType : null;
  };
  window.setup = async (offering, h264Only) => {
    const pc = new RTCPeerConnection({ iceServers: [] });
    window.pc = pc;
    window.h264Only = h264Only;
    pc.onicecandidate = (e) => {
      if (e.candidate && e.candidate.candidate) {
        window.toPeer('candidate', JSON.stringify({
          sdpCandidateAttribute: 'a=' + e.candidate.candidate,
          sdpMediaIndex: e.candidate.sdpMLineIndex }));
      }
    };
    pc.ontrack = (e) => {
      if (e.track.kind === 'video') {
        const v = document.getElementById('v');
        v.srcObject = new MediaStream([e.track]);
        v.play().catch(() => {});
      }
    };
    pc.ondatachannel = (e) => useChannel(e.channel);
    if (offering) {
      pc.addTransceiver('audio', { direction: 'recvonly' });
      const video = pc.addTransceiver('video', { direction: 'recvonly' });
      if (h264Only) preferH264(video);
      useChannel(pc.createDataChannel('screen-share-data'));
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      window.toPeer('description', JSON.stringify({ sdpMessage: offer.sdp, isOffer: true }));
    }
  };
  window.fromPeer = async (kind, json) => {
    const pc = window.pc;
    const m = JSON.parse(json);
    if (kind === 'description') {
      await pc.setRemoteDescription({ type: m.isOffer ? 'offer' : 'answer', sdp: m.sdpMessage });
      for (const c of pending.splice(0)) await pc.addIceCandidate(c);
      if (m.isOffer) {
        if (window.h264Only) {
          pc.getTransceivers().filter((t) => t.receiver.track.kind === 'video').forEach(preferH264);
        }
        const answer = await pc.createAnswer();
        await pc.setLocalDescription(answer);
        window.toPeer('description', JSON.stringify({ sdpMessage: answer.sdp, isOffer: false }));
      }
    } else if (kind === 'candidate') {
      const c = { candidate: m.sdpCandidateAttribute.replace(/^a=/, ''), sdpMLineIndex: m.sdpMediaIndex };
      if (pc.remoteDescription) await pc.addIceCandidate(c); else pending.push(c);
    }
  };
  const PALETTE = [[255,0,0],[0,255,0],[0,0,255],[255,255,0],[0,255,255],[255,0,255],[255,255,255],[0,0,0]];
  window.seen = [];
  window.watchColours = () => {
    const v = document.getElementById('v');
    const ctx = document.getElementById('c').getContext('2d', { willReadFrequently: true });
    let last = -1;
    const step = (now, meta) => {
      ctx.drawImage(v, v.videoWidth / 2, v.videoHeight / 2, 1, 1, 0, 0, 1, 1);
      const p = ctx.getImageData(0, 0, 1, 1).data;
      let best = 0, bestDistance = 1e9;
      PALETTE.forEach((c, i) => {
        const d = (c[0] - p[0]) ** 2 + (c[1] - p[1]) ** 2 + (c[2] - p[2]) ** 2;
        if (d < bestDistance) { bestDistance = d; best = i; }
      });
      if (best !== last) {
        last = best;
        // Decoded: the last packet's arrival plus the decode time, both reported by Chromium
        // (performance clock, turned into wall-clock milliseconds); shown: this callback.
        const decoded = meta.receiveTime !== undefined && meta.processingDuration !== undefined
          ? performance.timeOrigin + meta.receiveTime + meta.processingDuration * 1000 : null;
        window.seen.push({ index: best, wall: decoded ?? Date.now(), shown: Date.now(),
                           received: meta.receiveTime !== undefined ? performance.timeOrigin + meta.receiveTime : null });
      }
      v.requestVideoFrameCallback(step);
    };
    v.requestVideoFrameCallback(step);
  };
  window.picture = () => {
    const v = document.getElementById('v');
    if (!v.videoWidth) return null;
    const ctx = document.getElementById('c').getContext('2d');
    ctx.drawImage(v, 0, 0, v.videoWidth, v.videoHeight);
    const p = ctx.getImageData(Math.floor(v.videoWidth / 2), Math.floor(v.videoHeight / 2), 1, 1).data;
    return { width: v.videoWidth, height: v.videoHeight, r: p[0], g: p[1], b: p[2] };
  };
</script></body></html>`;

async function scenario(browser, url, browserOffers, h264Only, untilText = false) {
  const name = (browserOffers ? 'browser offers' : 'browser answers') + (h264Only ? ', H.264 only' : '');
  const peer = spawn(PEER, [String(WIDTH), String(HEIGHT), 'ffe07020'],
                     { stdio: ['pipe', 'pipe', 'inherit'] });
  const fromPeer = { states: [], texts: [], lines: [] };
  const startedAt = Date.now();
  const context = await browser.newContext();
  await context.grantPermissions(['camera', 'microphone'], { origin: url });
  const page = await context.newPage();
  page.on('console', (m) => process.stderr.write(`[page] ${m.text()}\n`));
  await page.exposeFunction('toPeer', (kind, json) => peer.stdin.write(`${kind} ${json}\n`));
  await page.goto(url);

  readline.createInterface({ input: peer.stdout }).on('line', (line) => {
    const space = line.indexOf(' ');
    const kind = line.slice(0, space);
    const payload = line.slice(space + 1);
    if (kind === 'state') {
      fromPeer.states.push(payload);
      process.stderr.write(`[peer] ${name}: ${payload} at ${Date.now() - startedAt} ms\n`);
    }
    else if (kind === 'text') fromPeer.texts.push(payload);
    else if (kind === 'error') process.stderr.write(`[peer] error: ${payload}\n`);
    else if (kind === 'description' || kind === 'candidate') {
      page.evaluate(([k, j]) => window.fromPeer(k, j), [kind, payload])
        .catch((e) => process.stderr.write(`[page] ${kind} refused: ${e.message}\n`));
    }
  });

  try {
    await page.evaluate(([offering, h264]) => window.setup(offering, h264), [browserOffers, h264Only]);
    if (!browserOffers) peer.stdin.write('offer\n');
    // Connected, or the end of the connection (which no longer waits for the deadline).
    await waitFor(`${name}: Connected`, () => fromPeer.states.some((s) => s === 'Connected' || ENDED.includes(s)),
                  CONNECT_DEADLINE_MS);
    if (!fromPeer.states.includes('Connected')) throw new Error(`${name}: the connection ended unconnected`);
    const picture = await waitFor(`${name}: decoded picture`, async () => {
      const p = await page.evaluate(() => window.picture());
      return p && p.width === WIDTH && p.height === HEIGHT &&
             Math.abs(p.r - COLOUR.r) < 16 && Math.abs(p.g - COLOUR.g) < 16 &&
             Math.abs(p.b - COLOUR.b) < 16 ? p : null;
    }, MEDIA_DEADLINE_MS);
    const codec = await waitFor(`${name}: codec`, () => page.evaluate(() => window.receivedCodec()),
                                MEDIA_DEADLINE_MS);
    process.stderr.write(`${name}: decoded ${codec} ${JSON.stringify(picture)}\n`);
    const expected = h264Only ? 'video/h264' : 'video/vp8';
    if (codec.toLowerCase() !== expected) throw new Error(`received ${codec}, expected ${expected}`);
    try {
      await waitFor(`${name}: text from the browser`,
                    () => fromPeer.texts.some((t) => t.startsWith('hello from chromium')),
                    MEDIA_DEADLINE_MS);
    } catch (e) {
      // Tells a channel that never opened in the page from a message lost on its way to us.
      const states = await page.evaluate(() => window.channels.map((c) => c.readyState));
      const sends = await page.evaluate(() => window.sends);
      const buffered = await page.evaluate(() => window.channels.map((c) => c.bufferedAmount));
      throw new Error(`${e.message} (page channels: ${JSON.stringify(states)}, greetings sent: ` +
                      `${sends}, bytes still buffered in the page: ${JSON.stringify(buffered)})`);
    }
    if (untilText) return true;

    const closedAt = Date.now();
    await page.close();
    await waitFor(`${name}: closed page detected`,
                  () => fromPeer.states.some((s) => ENDED.includes(s)), CLOSE_SEEN_DEADLINE_MS);
    process.stderr.write(`${name}: page close seen after ${Date.now() - closedAt} ms ` +
                         `(${fromPeer.states.join(' -> ')})\n`);
    return true;
  } catch (e) {
    process.stderr.write(`${name}: FAILED: ${e.message} (states ${fromPeer.states.join(' -> ')})\n`);
    // What Chromium's side saw: whether media reached it, whether it was decoded, what it asked
    // for, and what its transport sent back.
    const seen = await page.evaluate(async () => {
      const wanted = { 'inbound-rtp': ['kind', 'packetsReceived', 'framesReceived', 'framesDecoded',
                                       'keyFramesDecoded', 'framesDropped', 'pliCount', 'firCount',
                                       'nackCount', 'decoderImplementation'],
                       'transport': ['packetsSent', 'packetsReceived', 'bytesSent', 'bytesReceived',
                                     'dtlsState', 'iceState'] };
      const out = [];
      (await window.pc.getStats()).forEach((s) => {
        if (wanted[s.type]) out.push(Object.fromEntries([['type', s.type], ...wanted[s.type].map((k) => [k, s[k]])]));
      });
      return out;
    }).catch((error) => error.message);
    process.stderr.write(`${name}: the page's statistics ${JSON.stringify(seen)}\n`);
    return false;
  } finally {
    await context.close().catch(() => {});
    peer.stdin.end('quit\n');
    await new Promise((resolve) => { peer.once('exit', resolve); setTimeout(() => { peer.kill('SIGKILL'); resolve(); }, 3000); });
  }
}

async function measureLatency(browser, url) {
  const width = 1600, height = 900;
  const peer = spawn(PEER, [String(width), String(height), 'ff000000', 'latency'],
                     { stdio: ['pipe', 'pipe', 'inherit'] });
  const raised = [];
  const states = [];
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.exposeFunction('toPeer', (kind, json) => peer.stdin.write(`${kind} ${json}\n`));
  await page.goto(url);
  readline.createInterface({ input: peer.stdout }).on('line', (line) => {
    const [kind, ...rest] = line.split(' ');
    const payload = line.slice(kind.length + 1);
    if (kind === 'raised') raised.push({ index: Number(rest[0]), wall: Number(rest[1]) });
    else if (kind === 'state') states.push(payload);
    else if (kind === 'description' || kind === 'candidate') {
      page.evaluate(([k, j]) => window.fromPeer(k, j), [kind, payload])
        .catch((e) => process.stderr.write(`[page] ${kind} refused: ${e.message}\n`));
    }
  });
  await page.evaluate(() => window.setup(false));
  peer.stdin.write('offer\n');
  await waitFor('Connected', () => states.includes('Connected'), CONNECT_DEADLINE_MS);
  await waitFor('video', () => page.evaluate(() => document.getElementById('v').videoWidth > 0),
                MEDIA_DEADLINE_MS);
  await page.evaluate(() => window.watchColours());
  await new Promise((resolve) => setTimeout(resolve, 20000));
  const seen = await page.evaluate(() => window.seen);
  const report = (what, field) => {
    const latencies = [];
    for (const s of seen) {
      const before = raised.filter((r) => r.index === s.index && r.wall <= s.shown);
      if (before.length && s[field] !== null) latencies.push(s[field] - before[before.length - 1].wall);
    }
    latencies.sort((a, b) => a - b);
    const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
    console.log(`latency raise->${what}, 1600x900 VP8: samples=${latencies.length} ` +
                `median=${pick(0.5)?.toFixed(1)} ms p90=${pick(0.9)?.toFixed(1)} ms ` +
                `min=${latencies[0]?.toFixed(1)} ms max=${latencies[latencies.length - 1]?.toFixed(1)} ms`);
  };
  report('browser receive', 'received');
  report('browser decode', 'wall');
  report('browser display', 'shown');
  await context.close();
  peer.stdin.end('quit\n');
}

async function main() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(PAGE);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
  if (process.argv[3] === '--latency') {
    await measureLatency(browser, url);
    await browser.close();
    server.close();
    return;
  }
  let passed = 0;
  let failed = 0;
  if (process.argv[3] === '--stress') {
    const runs = Number(process.argv[4] || 10);
    for (let i = 0; i < runs; i++) {
      if (await scenario(browser, url, false, false, true)) passed++; else failed++;
    }
    await browser.close();
    server.close();
    console.log(`stress: ${passed} passed, ${failed} failed`);
    process.exit(failed === 0 ? 0 : 1);
  }
  const probe = await browser.newPage();
  await probe.goto(url);
  const h264 = await probe.evaluate(() => window.canDecodeH264());
  await probe.close();
  if (!h264 && process.env.CI === 'true') {
    // CI's install gives Chromium its codecs: a missing decoder is a broken install, not a skip.
    process.stderr.write('This Chromium has no H.264 decoder: the H.264 runs fail in CI.\n');
    failed++;
  } else if (!h264) {
    process.stderr.write('This Chromium has no H.264 decoder: the H.264 runs are skipped.\n');
  }
  for (const h264Only of h264 ? [false, true] : [false]) {
    for (const browserOffers of [false, true]) {
      if (await scenario(browser, url, browserOffers, h264Only)) passed++; else failed++;
    }
  }
  await browser.close();
  server.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(1); });
