'use strict';
// Shared by the SDK scripts: the official client pointed at the loopback server, and a line
// protocol with the C++ test on stdin/stdout ("STEP name" out, any line in to go on).
const Ably = require('ably');
const readline = require('readline');

const lines = readline.createInterface({ input: process.stdin });
const waiting = [];
const buffered = [];
lines.on('line', (line) => {
  if (waiting.length > 0) {
    waiting.shift()(line);
  } else {
    buffered.push(line);
  }
});

function step(name) {
  process.stdout.write(`STEP ${name}\n`);
  return new Promise((resolve) => {
    if (buffered.length > 0) {
      resolve(buffered.shift());
    } else {
      waiting.push(resolve);
    }
  });
}

function report(text) {
  process.stdout.write(`INFO ${text}\n`);
}

function fail(text) {
  process.stdout.write(`FAIL ${text}\n`);
  process.exit(1);
}

function pass() {
  process.stdout.write('PASS\n');
  process.exit(0);
}

function client(port, token, binary) {
  return new Ably.Realtime({
    token,
    autoConnect: false,
    echoMessages: false,
    endpoint: '127.0.0.1',
    port,
    tls: false,
    useBinaryProtocol: binary,
    connectivityCheckUrl: `http://127.0.0.1:${port}/is-the-internet-up.txt`,
    disconnectedRetryTimeout: 500,
    logLevel: 1,
  });
}

async function connected(realtime) {
  if (realtime.connection.state !== 'connected') {
    await realtime.connection.once('connected');
  }
}

function deadline(ms, what) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms));
}

async function within(ms, what, promise) {
  return Promise.race([promise, deadline(ms, what)]);
}

async function until(ms, what, predicate) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) {
      throw new Error(`timed out: ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

module.exports = { Ably, step, report, fail, pass, client, connected, within, until };
