// The manual signalling mode with a real browser as the remote viewer: Chromium (Debian's, headless,
// driven by playwright-core) runs the realtime service's own JavaScript SDK (the npm package's
// browser bundle) against the loopback realtime server of the sharing process. The page joins the
// session channel and its presence set as a web participant does (its user record as JSON text),
// offers when the sharer arrives and answers the sharer's offer, keeping of two crossing offers
// the one with the smaller tie-breaker; it decodes the shared picture's colour, sends
// remote-control JSON on the data channel and as a "screen" message on the channel, and leaves.
// Usage: node manual.js <manual-share-host executable>
'use strict';

const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const { scaled } = require('./wait');

const HOST = process.argv[2];
const CHROMIUM = process.env.MARV_CHROMIUM || '/usr/bin/chromium';
// The SDK installed for the realtime tests (scripts/install-deps.sh).
const ABLY_BUNDLE = path.join(__dirname, '..', 'realtime', 'sdk', 'node_modules', 'ably', 'build', 'ably.js');
const COLOUR = { r: 0x20, g: 0x80, b: 0xe0 };
const FLAGS = [
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--allow-loopback-in-peer-connection',
  '--no-sandbox',
  '--disable-dev-shm-usage',
];
const MOVE = { action: 'mouse-move', posX: 0.25, posY: 0.75, key: 0, orginX: 0, orginY: 1, hasControl: true };
const KEY = { action: 'key-down', posX: 0, posY: 0, key: 65, orginX: 0, orginY: 1, hasControl: true };

const PAGE = `<!doctype html><html><body>
<video id="v" autoplay muted playsinline width="320" height="240"></video>
<canvas id="c" width="320" height="240"></canvas>
<script>
  // A random UUID's text; crypto.randomUUID needs a secure context, which this page is not.
  const uuid = () => {
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return [h.slice(0, 8), h.slice(8, 12), h.slice(12, 16), h.slice(16, 20), h.slice(20)].join('-');
  };
  const me = { id: 'web-user-1', clientId: uuid().toUpperCase() };
  window.exchanges = [];
  window.log = [];
  const tieBreaker = () => uuid().replace(/-/g, '');
  function send(tag, data, to) {
    window.channel.publish('publish',
      { tag, clientId: me.clientId, role: 'viewer', toClientId: to, data });
  }
  function description(pc, tb) {
    return JSON.stringify({ sdpMessage: pc.localDescription.sdp, tieBreaker: tb,
                            isOffer: pc.localDescription.type === 'offer' });
  }
  function makeExchange(peer, offered) {
    const pc = new RTCPeerConnection({ iceServers: [] });
    const exchange = { peer, offered, pc, tb: tieBreaker(), dc: null };
    window.exchanges.push(exchange);
    pc.onicecandidate = (e) => {
      if (e.candidate && e.candidate.candidate) {
        send('candidate', JSON.stringify({ sdpCandidateAttribute: 'a=' + e.candidate.candidate,
                                           sdpMediaIndex: e.candidate.sdpMLineIndex }), peer);
      }
    };
    pc.ontrack = (e) => {
      if (e.track.kind === 'video') {
        const v = document.getElementById('v');
        v.srcObject = new MediaStream([e.track]);
        v.play().catch(() => {});
      }
    };
    pc.ondatachannel = (e) => { exchange.dc = e.channel; };
    return exchange;
  }
  function last(peer) {
    return window.exchanges.filter((x) => x.peer === peer).pop();
  }
  async function offerTo(peer) {
    const x = makeExchange(peer, true);
    x.pc.addTransceiver('video', { direction: 'recvonly' });
    x.dc = x.pc.createDataChannel('screen-share-data');
    await x.pc.setLocalDescription(await x.pc.createOffer());
    send('offer', description(x.pc, x.tb), peer);
  }
  async function onMessage(m) {
    const d = m.data || {};
    if (d.toClientId !== me.clientId || !d.clientId || !d.data) return;
    const body = JSON.parse(d.data);
    const existing = last(d.clientId);
    if (d.tag === 'offer') {
      if (existing) {
        if (!existing.tb || !body.tieBreaker || existing.tb <= body.tieBreaker) return;
        existing.pc.close();
        existing.closed = true;
      }
      const x = makeExchange(d.clientId, false);
      await x.pc.setRemoteDescription({ type: 'offer', sdp: body.sdpMessage });
      await x.pc.setLocalDescription(await x.pc.createAnswer());
      send('answer', description(x.pc, x.tb), d.clientId);
    } else if (d.tag === 'answer' && existing) {
      await existing.pc.setRemoteDescription({ type: 'answer', sdp: body.sdpMessage });
    } else if (d.tag === 'candidate' && existing) {
      const attribute = body.sdpCandidateAttribute.replace(/^a=/, '');
      await existing.pc.addIceCandidate({ candidate: attribute, sdpMLineIndex: body.sdpMediaIndex });
    }
  }
  window.join = async (port, session) => {
    const realtime = new Ably.Realtime({ token: 'web-token', endpoint: '127.0.0.1', port,
      tls: false, fallbackHosts: [], echoMessages: false, useBinaryProtocol: false });
    window.realtime = realtime;
    window.channel = realtime.channels.get(session);
    window.presence = realtime.channels.get(session + '/pres').presence;
    await window.channel.subscribe((m) => onMessage(m).catch((e) => window.log.push(String(e))));
    await window.presence.subscribe('enter', (member) => {
      if (member.clientId === me.id) return;
      const data = typeof member.data === 'string' ? JSON.parse(member.data) : member.data;
      offerTo(data.mhistory).catch((e) => window.log.push(String(e)));
    });
    await window.presence.enterClient(me.id, JSON.stringify(
      { id: me.id, name: 'Web viewer', role: 'viewer', mhistory: me.clientId }));
  };
  window.live = () => window.exchanges.filter((x) => !x.closed && x.pc.connectionState === 'connected');
  window.centre = () => {
    const v = document.getElementById('v');
    if (v.readyState < 2) return null;
    const c = document.getElementById('c').getContext('2d');
    c.drawImage(v, 0, 0, 320, 240);
    const p = c.getImageData(160, 120, 1, 1).data;
    return { r: p[0], g: p[1], b: p[2] };
  };
  window.sendControl = (move, key) => {
    const x = window.live()[0];
    x.dc.send(JSON.stringify(move));
    window.channel.publish('publish', { tag: 'screen', clientId: me.clientId, role: 'viewer',
                                         toClientId: '', data: JSON.stringify(key) });
  };
  window.leave = () => window.presence.leaveClient(me.id);
</script></body></html>`;

async function waitFor(what, check, seconds) {
  const end = Date.now() + scaled(seconds * 1000);
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function main() {
  const host = spawn(HOST, ['ff2080e0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  readline.createInterface({ input: host.stdout }).on('line', (line) => lines.push(line));
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
  let failed = false;
  try {
    const ready = await waitFor('the sharer', () => lines.find((l) => l.startsWith('ready ')), 30);
    const [, port, session] = ready.split(' ');
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.error('page: ' + e.message));
    await page.setContent(PAGE);
    await page.addScriptTag({ path: ABLY_BUNDLE });
    await page.evaluate(([p, s]) => window.join(Number(p), s), [port, session]);

    await waitFor('one connected exchange', async () =>
      lines.includes('connected') && (await page.evaluate(() => window.live().length)) === 1, 60);
    // Both sides offered; exactly one exchange lives on, on both sides.
    const summary = await page.evaluate(() => ({
      all: window.exchanges.length, live: window.live().length, log: window.log }));
    if (summary.all < 1 || summary.live !== 1) throw new Error('exchanges: ' + JSON.stringify(summary));

    const near = (a, b) => Math.abs(a.r - b.r) <= 40 && Math.abs(a.g - b.g) <= 40 && Math.abs(a.b - b.b) <= 40;
    let seen = null;
    await waitFor('the shared colour', async () => {
      seen = await page.evaluate(() => window.centre());
      return seen && near(seen, COLOUR);
    }, 30).catch((e) => { throw new Error(e.message + ', last centre ' + JSON.stringify(seen)); });

    // Open on both of Chromium's sides: a channel announced by the sharer reads "open" in the page
    // before Chromium's network thread has opened it, and a send() in that gap is dropped silently;
    // the channel's statistics are read on that thread.
    await waitFor('an open data channel', () => page.evaluate(async () => {
      const x = window.live()[0];
      if (!x.dc || x.dc.readyState !== 'open') return false;
      let open = false;
      (await x.pc.getStats()).forEach((s) => {
        if (s.type === 'data-channel' && s.dataChannelIdentifier === x.dc.id) open = s.state === 'open';
      });
      return open;
    }), 20);
    await page.evaluate(([m, k]) => window.sendControl(m, k), [MOVE, KEY]);
    const messages = await waitFor('two remote-control messages', () => {
      const got = lines.filter((l) => l.startsWith('message ')).map((l) => JSON.parse(l.slice(8)));
      return got.length >= 2 ? got : null;
    }, 20);
    for (const expected of [MOVE, KEY]) {
      if (!messages.some((m) => m.action === expected.action && m.key === expected.key &&
                                Math.abs(m.posX - expected.posX) < 1e-6 &&
                                Math.abs(m.posY - expected.posY) < 1e-6 && m.hasControl === true)) {
        throw new Error('missing ' + JSON.stringify(expected) + ' in ' + JSON.stringify(messages));
      }
    }

    // Leaving the presence set ends the session on the sharer's side.
    const before = lines.filter((l) => l === 'disconnected').length;
    await page.evaluate(() => window.leave());
    await waitFor('the end of the session', () =>
      lines.filter((l) => l === 'disconnected').length > before, 20);
    console.log('manual signalling with Chromium: ok');
  } catch (e) {
    failed = true;
    console.error('manual signalling with Chromium: ' + e.message);
    console.error(lines.join('\n'));
  } finally {
    await browser.close();
    host.stdin.end();
    host.kill();
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.error(e); process.exit(1); });
