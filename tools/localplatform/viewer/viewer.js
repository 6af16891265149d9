// A remote participant of the meeting, as web participants join it: the publish/subscribe
// conference over Bayeux long-polling on this page's origin (mode 5), or the realtime messaging
// service with its own JavaScript SDK (mode 15: offers, answers and candidates by hand on the
// session channel, members in its presence set); one peer connection per sharing member, the
// shared video, and remote-control messages from pointer and keyboard over the video on the data
// channel "screen-share-data" (positions as fractions with the top-left origin, keys as Windows
// key codes).
//
// Page query: conference=<conference channel, "/tenant/meeting/screenshare">, mode=15 for the
// realtime service (its endpoint and token come from realtime.json on this origin). Page
// fragment: key=<this run's key>, which the platform asks of every conference request and of
// realtime.json (in the X-Viewer-Key header); the fragment never leaves the browser by itself.
// window.viewer exposes the state, a pixel probe and the sender, for tests that drive the page.
'use strict';

(() => {
  const NICKNAME = 'zorv.brindova.tessaline';
  const TAG_JOIN = NICKNAME;
  const TAG_DESCRIPTION = NICKNAME + '.offeranswer';
  const TAG_CANDIDATE = NICKNAME + '.candidate';
  const SUBSCRIBERS = '/zorv/subscribers';
  // Our positions count from the top-left corner; the sharer mirrors them to its own convention.
  const ORIGIN_X = 0;
  const ORIGIN_Y = 0;

  const params = new URLSearchParams(location.search);
  const conference = params.get('conference') || '';
  const realtimeMode = params.get('mode') === '15';
  const viewerKey = new URLSearchParams(location.hash.slice(1)).get('key') || '';
  const instanceChannelOf = (id) => '/zorv.brindova.tessaline.instance' + conference + '/' + id;
  const userIdKey = 'zorv.chat.userId' + conference;
  const nicknameKey = 'zorv.chat.userNickname' + conference;
  const instanceId = hex32();
  const ownChannel = instanceChannelOf(instanceId);
  const endpoint = location.origin + '/stun/tessaline.ashx?token=' +
    String(Date.now() % 100000000).padStart(8, '0') + '&src=web&AspxAutoDetectCookieSupport=1';
  const meta = { token: 'viewer-' + instanceId.slice(0, 8) };

  const video = document.getElementById('video');
  const statusLine = document.getElementById('status');
  const controlBox = document.getElementById('control');

  const state = {
    status: '',
    joined: false,
    joins: 0,
    connectionState: 'none',
    channelState: 'none',
    framesDecoded: 0,
    messagesSent: 0,
    ended: '',
    errors: [],
  };
  const peers = new Map();
  let channel = null;
  // Whether `channel` takes a send: open in the page and on Chromium's network side.
  let channelUsable = false;

  function hex32() {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }
  function setStatus(text) {
    state.status = text;
    statusLine.textContent = text;
  }
  function note(error) {
    const text = String(error && error.message ? error.message : error);
    state.errors.push(text);
    if (state.errors.length > 50) state.errors.shift();
    console.log('viewer: ' + text);
  }
  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // ---- Bayeux over long-polling -------------------------------------------------------------

  let clientId = null;
  let sessionId = null;
  let nextId = 1;
  let holdMs = 25000;

  function message(channelName, members) {
    const m = Object.assign({ channel: channelName, id: String(nextId++) }, members);
    if (clientId) m.clientId = clientId;
    if (sessionId) m.ext = Object.assign({ 'zorv.sessionId': sessionId }, m.ext || {});
    return m;
  }

  async function post(messages, timeoutMs) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs || 15000);
    try {
      const reply = await fetch(endpoint, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Viewer-Key': viewerKey },
        body: JSON.stringify(messages),
        signal: abort.signal,
      });
      if (!reply.ok) throw new Error('signalling server answered ' + reply.status);
      const body = await reply.json();
      if (!Array.isArray(body)) throw new Error('signalling reply is not an array');
      return body;
    } finally {
      clearTimeout(timer);
    }
  }

  function expectSuccess(replies, channelName) {
    const answer = replies.find((r) => r && r.channel === channelName);
    if (!answer || answer.successful !== true) {
      throw new Error(channelName + ' failed: ' + (answer ? answer.error : 'no answer'));
    }
    return answer;
  }

  async function handshake() {
    clientId = null;
    sessionId = null;
    const replies = await post([message('/meta/handshake', {
      version: '1.0', minimumVersion: '1.0', supportedConnectionTypes: ['long-polling'],
      ext: { 'zorv.meta': meta },
    })]);
    const answer = expectSuccess(replies, '/meta/handshake');
    clientId = answer.clientId;
    const ext = answer.ext || {};
    sessionId = ext['zorv.sessionId'] || null;
    holdMs = Number(ext['zorv.timeout']) > 0 ? Number(ext['zorv.timeout']) : 25000;
  }

  async function join() {
    const ext = { 'zorv.tag': TAG_JOIN, 'zorv.meta': meta };
    const replies = await post([
      message('/meta/bind', { binding: [
        { key: 'user', value: { id: instanceId, name: 'Viewer', role: 'attendee', mhistory: '' } },
        { key: userIdKey, value: instanceId },
        { key: nicknameKey, value: NICKNAME },
      ], ext }),
      message('/meta/subscribe', {
        subscription: [conference, SUBSCRIBERS + conference, ownChannel, SUBSCRIBERS + ownChannel],
        ext,
      }),
    ]);
    expectSuccess(replies, '/meta/bind');
    expectSuccess(replies, '/meta/subscribe');
    // Members already present offer to us, the newcomer; we only answer them.
    state.joined = true;
    state.joins += 1;
    setStatus('Waiting for the shared screen...');
  }

  async function pollLoop() {
    let ack = false;
    for (;;) {
      const replies = await post([message('/meta/connect', {
        connectionType: 'long-polling', ext: { 'zorv.ack': ack },
      })], holdMs + 15000);
      let delivered = false;
      for (const m of replies) {
        if (!m || typeof m !== 'object') continue;
        if (m.channel === '/meta/connect') {
          if (m.successful !== true) throw new Error('long-poll refused: ' + m.error);
        } else {
          delivered = true;
          try { deliver(m); } catch (e) { note(e); }
        }
      }
      ack = delivered;
    }
  }

  async function publish(channelName, data, tag) {
    const replies = await post([message(channelName, { data, ext: { 'zorv.tag': tag } })]);
    expectSuccess(replies, channelName);
  }

  async function run() {
    if (!conference.startsWith('/')) {
      setStatus('No conference given in the page address.');
      return;
    }
    if (!viewerKey) {
      setStatus('No key given in the page address.');
      return;
    }
    if (realtimeMode) {
      joinRealtime().catch((e) => {
        note(e);
        setStatus('Could not join the meeting: ' + (e && e.message ? e.message : e));
      });
      return;
    }
    let pause = 500;
    for (;;) {
      try {
        setStatus('Joining the meeting...');
        await handshake();
        await join();
        pause = 500;
        await pollLoop();
      } catch (e) {
        note(e);
      }
      // The stream broke: the server no longer knows us, so every connection it carried is gone.
      state.joined = false;
      for (const id of Array.from(peers.keys())) closePeer(id, 'signalling stream lost');
      await delay(pause);
      pause = Math.min(pause * 2, 4000);
    }
  }

  // ---- Conference members and peer connections ------------------------------------------------

  function memberOf(client) {
    const records = client && client.boundRecords;
    if (!records || records[nicknameKey] !== NICKNAME) return null;
    const id = records[userIdKey];
    return typeof id === 'string' && id !== instanceId ? id : null;
  }

  function deliver(m) {
    if (m.channel === SUBSCRIBERS + conference) {
      const data = m.data || {};
      const id = memberOf(data.client);
      if (!id) return;
      if (data.type === 'subscribe') {
        offerTo(id).catch(note);
      } else if (data.type === 'unsubscribe') {
        closePeer(id, 'The shared screen has ended.');
      }
      return;
    }
    if (m.channel !== ownChannel) return;
    const ext = m.ext || {};
    const id = memberOf(ext['zorv.publishing']);
    if (!id) return;
    if (ext['zorv.tag'] === TAG_DESCRIPTION) {
      onDescription(id, m.data).catch(note);
    } else if (ext['zorv.tag'] === TAG_CANDIDATE) {
      onCandidate(id, m.data).catch(note);
    }
  }

  function makePeer(id, offering) {
    closePeer(id, '');
    const pc = new RTCPeerConnection({ iceServers: [] });
    const peer = { id, pc, tieBreaker: hex32(), pending: [] };
    peers.set(id, peer);
    state.ended = '';
    pc.onicecandidate = (e) => {
      if (!e.candidate || !e.candidate.candidate) return;
      const candidate = {
        sdpCandidateAttribute: 'a=' + e.candidate.candidate,
        sdpMediaIndex: e.candidate.sdpMLineIndex,
      };
      if (realtimeMode) sendPeerMessage('candidate', id, candidate);
      else publish(instanceChannelOf(id), candidate, TAG_CANDIDATE).catch(note);
    };
    pc.ontrack = (e) => {
      if (e.track.kind !== 'video') return;
      video.srcObject = new MediaStream([e.track]);
      video.play().catch(() => {});
    };
    pc.ondatachannel = (e) => useChannel(pc, e.channel);
    pc.onconnectionstatechange = () => {
      if (peers.get(id) !== peer) return;
      state.connectionState = pc.connectionState;
      if (pc.connectionState === 'connected') setStatus('Showing the shared screen.');
      if (pc.connectionState === 'failed' || pc.connectionState === 'closed') {
        closePeer(id, 'The shared screen has ended.');
      }
    };
    if (offering) {
      // The sharer of the realtime mode sends no audio.
      if (!realtimeMode) pc.addTransceiver('audio', { direction: 'recvonly' });
      pc.addTransceiver('video', { direction: 'recvonly' });
      useChannel(pc, pc.createDataChannel('screen-share-data'));
    }
    setStatus('Connecting to the shared screen...');
    return peer;
  }

  function closePeer(id, reason) {
    const peer = peers.get(id);
    if (!peer) return;
    peers.delete(id);
    peer.pc.close();
    if (reason) {
      state.ended = reason;
      state.connectionState = 'closed';
      state.channelState = 'closed';
      setStatus(reason);
    }
  }

  // Chromium hands a channel that the sharer opened in-band to ondatachannel already "open" (no
  // open event follows) before its network thread has opened it, and drops a send() in that gap
  // without an exception. The statistics are gathered on that network thread after Chromium's own
  // step that opens the channel, so a channel they report open takes a send.
  async function openOnNetworkSide(pc, dc) {
    let open = false;
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'data-channel' && s.dataChannelIdentifier === dc.id) open = s.state === 'open';
    });
    return open;
  }

  function useChannel(pc, dc) {
    if (dc.label !== 'screen-share-data') return;
    channel = dc;
    channelUsable = false;
    let checking = false;
    const update = async () => {
      if (channel !== dc) return;
      if (dc.readyState !== 'open') {
        channelUsable = false;
        state.channelState = dc.readyState;
        return;
      }
      if (channelUsable || checking) return;
      state.channelState = 'connecting';
      checking = true;
      const open = await openOnNetworkSide(pc, dc).catch(() => false);
      checking = false;
      if (channel !== dc || dc.readyState !== 'open') return;
      if (open) {
        channelUsable = true;
        state.channelState = 'open';
      } else {
        setTimeout(update, 10);
      }
    };
    dc.onopen = update;
    dc.onclose = update;
    update();
  }

  // The member that was in the conference first offers to each newcomer.
  async function offerTo(id) {
    const peer = makePeer(id, true);
    const offer = await peer.pc.createOffer();
    await peer.pc.setLocalDescription(offer);
    await publish(instanceChannelOf(id),
                  { sdpMessage: offer.sdp, tieBreaker: peer.tieBreaker, isOffer: true },
                  TAG_DESCRIPTION);
  }

  function sdpOrigin(sdp) {
    const found = /^o=\S+ (\S+) (\d+)/m.exec(sdp || '');
    return found ? { session: found[1], version: BigInt(found[2]) } : null;
  }

  async function onDescription(id, d) {
    if (!d || typeof d !== 'object' || typeof d.sdpMessage !== 'string') return;
    let peer = peers.get(id);
    if (d.isOffer !== true) {
      if (!peer) return;
      await peer.pc.setRemoteDescription({ type: 'answer', sdp: d.sdpMessage });
      await flushCandidates(peer);
      return;
    }
    if (peer && peer.pc.signalingState === 'have-local-offer') {
      // Competing offers: the greater tie-breaker keeps its offer.
      if (typeof d.tieBreaker === 'string' && peer.tieBreaker > d.tieBreaker) return;
      peer = null;
    } else if (peer && peer.pc.remoteDescription) {
      const current = sdpOrigin(peer.pc.remoteDescription.sdp);
      const offered = sdpOrigin(d.sdpMessage);
      if (current && offered && current.session === offered.session) {
        if (offered.version <= current.version) return;  // stale
      } else {
        peer = null;  // a re-connection
      }
    }
    if (!peer) peer = makePeer(id, false);
    await peer.pc.setRemoteDescription({ type: 'offer', sdp: d.sdpMessage });
    await flushCandidates(peer);
    const answer = await peer.pc.createAnswer();
    await peer.pc.setLocalDescription(answer);
    await publish(instanceChannelOf(id),
                  { sdpMessage: answer.sdp, tieBreaker: peer.tieBreaker, isOffer: false },
                  TAG_DESCRIPTION);
  }

  async function onCandidate(id, d) {
    if (!d || typeof d.sdpCandidateAttribute !== 'string') return;
    const candidate = {
      candidate: d.sdpCandidateAttribute.replace(/^a=/, ''),
      sdpMLineIndex: Number.isInteger(d.sdpMediaIndex) ? d.sdpMediaIndex : 0,
    };
    const peer = peers.get(id) || makePeer(id, false);
    if (peer.pc.remoteDescription) await peer.pc.addIceCandidate(candidate);
    else peer.pending.push(candidate);
  }

  async function flushCandidates(peer) {
    for (const candidate of peer.pending.splice(0)) {
      await peer.pc.addIceCandidate(candidate).catch(note);
    }
  }

  // ---- The realtime service (mode 15) --------------------------------------------------------
  //
  // The session channel (the conference without its leading "/") carries messages named
  // "publish" whose data holds tag, clientId, role, toClientId and data (JSON text); its presence
  // channel (+ "/pres") holds each member's user record, whose "mhistory" is the member's
  // signalling client identifier. We enter as a web participant does (the record as JSON text),
  // offer to every member that enters after us, and answer offers addressed to us: of two
  // crossing offers only the one with the smaller tie-breaker is answered, on both sides.

  const session = conference.slice(1);
  const signallingId = hex32();
  const userId = 'viewer-' + signallingId.slice(0, 8);
  let realtimeChannel = null;
  // Presence client identifier -> that member's signalling identifier, for its leave.
  const members = new Map();

  function loadSdk() {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'ably.js';
      script.onload = resolve;
      script.onerror = () => reject(new Error('the realtime SDK did not load'));
      document.head.appendChild(script);
    });
  }

  function sendPeerMessage(tag, to, data) {
    if (!realtimeChannel) return;
    realtimeChannel.publish('publish', {
      tag, clientId: signallingId, role: 'attendee', toClientId: to, data: JSON.stringify(data),
    }).catch(note);
  }

  // A member's record: web participants write it as JSON text, the sharing application as a map.
  function recordOf(member) {
    let data = member.data;
    if (typeof data === 'string') {
      try { data = JSON.parse(data); } catch (e) { return null; }
    }
    return data && typeof data === 'object' && typeof data.mhistory === 'string' &&
      data.mhistory !== '' ? data : null;
  }

  async function joinRealtime() {
    setStatus('Joining the meeting...');
    await loadSdk();
    const reply = await fetch('realtime.json',
                              { cache: 'no-store', headers: { 'X-Viewer-Key': viewerKey } });
    if (!reply.ok) throw new Error('realtime settings answered ' + reply.status);
    const config = await reply.json();
    const realtime = new Ably.Realtime({
      token: config.token, endpoint: config.host, tls: true, tlsPort: config.port,
      fallbackHosts: [], echoMessages: false, useBinaryProtocol: false,
      transports: ['web_socket'],
    });
    realtime.connection.on((change) => console.log('viewer: realtime ' + change.current));
    realtimeChannel = realtime.channels.get(session);
    const presence = realtime.channels.get(session + '/pres').presence;
    await realtimeChannel.subscribe((m) => {
      onPeerMessage(m.data).catch(note);
    });
    await presence.subscribe((member) => {
      if (member.clientId === userId) return;
      const record = recordOf(member);
      if (member.action === 'leave') {
        const id = (record && record.mhistory) || members.get(member.clientId);
        members.delete(member.clientId);
        if (id) closePeer(id, 'The shared screen has ended.');
        return;
      }
      if (!record) return;
      members.set(member.clientId, record.mhistory);
      // The sharer enters its record again on every presence event: only a new arrival, or one
      // whose connection is gone, gets an offer.
      if (member.action === 'enter' && !peers.has(record.mhistory)) {
        offerByRealtime(record.mhistory).catch(note);
      }
    });
    await presence.enterClient(userId, JSON.stringify(
      { id: userId, name: 'Viewer', role: 'attendee', mhistory: signallingId }));
    state.joined = true;
    state.joins += 1;
    setStatus('Waiting for the shared screen...');
  }

  async function offerByRealtime(id) {
    const peer = makePeer(id, true);
    await peer.pc.setLocalDescription(await peer.pc.createOffer());
    sendPeerMessage('offer', id,
                    { sdpMessage: peer.pc.localDescription.sdp, tieBreaker: peer.tieBreaker,
                      isOffer: true });
  }

  async function onPeerMessage(m) {
    if (!m || typeof m !== 'object' || m.toClientId !== signallingId) return;
    if (typeof m.clientId !== 'string' || typeof m.data !== 'string') return;
    const id = m.clientId;
    const d = JSON.parse(m.data);
    if (!d || typeof d !== 'object') return;
    let peer = peers.get(id);
    if (m.tag === 'offer') {
      if (typeof d.sdpMessage !== 'string') return;
      if (peer) {
        // Competing offers: ours stays unless its tie-breaker is the greater one.
        if (typeof d.tieBreaker !== 'string' || peer.tieBreaker <= d.tieBreaker) {
          console.log('viewer: crossing offers, ours stays');
          return;
        }
        console.log('viewer: crossing offers, answering theirs');
      }
      peer = makePeer(id, false);
      await peer.pc.setRemoteDescription({ type: 'offer', sdp: d.sdpMessage });
      await flushCandidates(peer);
      await peer.pc.setLocalDescription(await peer.pc.createAnswer());
      sendPeerMessage('answer', id,
                      { sdpMessage: peer.pc.localDescription.sdp, tieBreaker: peer.tieBreaker,
                        isOffer: false });
    } else if (m.tag === 'answer' && peer && typeof d.sdpMessage === 'string') {
      if (peer.pc.signalingState !== 'have-local-offer') return;
      await peer.pc.setRemoteDescription({ type: 'answer', sdp: d.sdpMessage });
      await flushCandidates(peer);
    } else if (m.tag === 'candidate' && peer) {
      await onCandidate(id, d);
    }
  }

  // ---- Video and remote control ---------------------------------------------------------------

  const countFrame = () => {
    state.framesDecoded += 1;
    video.requestVideoFrameCallback(countFrame);
  };
  video.requestVideoFrameCallback(countFrame);

  function send(fields) {
    if (!channel || !channelUsable || channel.readyState !== 'open') return false;
    const m = Object.assign({
      action: '', posX: 0, posY: 0, key: 0, orginX: ORIGIN_X, orginY: ORIGIN_Y,
      hasControl: false, isPresenter: false,
    }, fields);
    channel.send(JSON.stringify(m));
    state.messagesSent += 1;
    return true;
  }

  function position(e) {
    const box = video.getBoundingClientRect();
    const clamp = (v) => Math.min(1, Math.max(0, v));
    return { posX: clamp((e.clientX - box.left) / box.width),
             posY: clamp((e.clientY - box.top) / box.height) };
  }

  // Moves go out at most once per displayed frame; the latest position wins.
  let pendingMove = null;
  video.addEventListener('pointermove', (e) => {
    const first = pendingMove === null;
    pendingMove = position(e);
    if (first) {
      requestAnimationFrame(() => {
        send(Object.assign({ action: 'move-action' }, pendingMove));
        pendingMove = null;
      });
    }
  });
  video.addEventListener('pointerdown', (e) => {
    video.focus();
    if (e.button === 0) send(Object.assign({ action: 'mouse-down-left' }, position(e)));
    // One right-button message is a whole click on the sharing side.
    if (e.button === 2) send(Object.assign({ action: 'mouse-down-right' }, position(e)));
  });
  video.addEventListener('pointerup', (e) => {
    if (e.button === 0) send(Object.assign({ action: 'mouse-up-left' }, position(e)));
  });
  video.addEventListener('contextmenu', (e) => e.preventDefault());

  // Windows virtual-key codes by the physical key (KeyboardEvent.code).
  const NAMED_KEYS = {
    Backspace: 8, Tab: 9, Enter: 13, NumpadEnter: 13, ShiftLeft: 16, ShiftRight: 16,
    ControlLeft: 17, ControlRight: 17, AltLeft: 18, AltRight: 18, Pause: 19, CapsLock: 20,
    Escape: 27, Space: 32, PageUp: 33, PageDown: 34, End: 35, Home: 36, ArrowLeft: 37,
    ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, Insert: 45, Delete: 46, MetaLeft: 91,
    MetaRight: 92, Semicolon: 186, Equal: 187, Comma: 188, Minus: 189, Period: 190, Slash: 191,
    Backquote: 192, BracketLeft: 219, Backslash: 220, BracketRight: 221, Quote: 222,
  };
  function windowsKeyCode(code) {
    let found = /^Key([A-Z])$/.exec(code);
    if (found) return found[1].charCodeAt(0);
    found = /^Digit([0-9])$/.exec(code);
    if (found) return 48 + Number(found[1]);
    found = /^Numpad([0-9])$/.exec(code);
    if (found) return 96 + Number(found[1]);
    found = /^F([0-9]{1,2})$/.exec(code);
    if (found && Number(found[1]) >= 1 && Number(found[1]) <= 24) return 111 + Number(found[1]);
    return NAMED_KEYS[code] || null;
  }
  video.addEventListener('keydown', (e) => {
    const key = windowsKeyCode(e.code);
    if (key === null) return;
    e.preventDefault();
    send({ action: 'key-down', key });
  });

  controlBox.addEventListener('change', () => {
    send({ action: 'give-control', hasControl: controlBox.checked });
  });
  document.getElementById('end').addEventListener('click', () => {
    send({ action: 'quit-app' });
  });

  // The colour of the shared picture at a fraction of its width and height, as decoded.
  function sample(fx, fy) {
    if (!video.videoWidth) return null;
    const canvas = document.getElementById('probe');
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const x = Math.min(video.videoWidth - 1, Math.floor(fx * video.videoWidth));
    const y = Math.min(video.videoHeight - 1, Math.floor(fy * video.videoHeight));
    ctx.drawImage(video, x, y, 1, 1, 0, 0, 1, 1);
    const p = ctx.getImageData(0, 0, 1, 1).data;
    return { r: p[0], g: p[1], b: p[2], width: video.videoWidth, height: video.videoHeight };
  }

  window.viewer = { state, sample, send, instanceId };
  run();
})();
