'use strict';
// The loopback server against the service's own SDK: token connect, attach, publish/subscribe,
// presence enter and get, and a lost transport that resumes with no message lost or doubled.
// Usage: node fidelity.js <port> <msgpack|json>
const { step, report, fail, pass, client, connected, within, until } = require('./common');

const port = Number(process.argv[2]);
const binary = process.argv[3] !== 'json';

async function main() {
  const a = client(port, 'token-a', binary);
  const b = client(port, 'token-b', binary);
  const states = [];
  b.connection.on((change) => states.push(change.current));
  a.connect();
  b.connect();
  await within(10000, 'connected', Promise.all([connected(a), connected(b)]));
  const idA = a.connection.id;
  const idB = b.connection.id;

  const channelA = a.channels.get('fidelity');
  const channelB = b.channels.get('fidelity');
  const received = [];
  await within(10000, 'attach', channelB.subscribe((message) => received.push(message)));
  if (channelB.state !== 'attached') fail(`channel state ${channelB.state}`);

  await within(10000, 'publish', channelA.publish('publish', { tag: 'offer', n: 0 }));
  await until(10000, 'first message', () => received.length === 1);
  const first = received[0];
  if (first.name !== 'publish' || first.data.tag !== 'offer' || first.connectionId !== idA) {
    fail(`first message ${JSON.stringify(first)}`);
  }

  const presenceA = a.channels.get('fidelity/pres').presence;
  const presenceB = b.channels.get('fidelity/pres').presence;
  const events = [];
  await within(10000, 'presence subscribe', presenceB.subscribe((event) => events.push(event)));
  await within(10000, 'enter', presenceA.enterClient('alice', { id: '1', role: 'presenter' }));
  await until(10000, 'enter event', () => events.some((e) => e.action === 'enter'));
  const members = await within(10000, 'presence get', presenceB.get());
  const alice = members.find((member) => member.clientId === 'alice');
  if (!alice || alice.data.role !== 'presenter') fail(`members ${JSON.stringify(members)}`);
  // A late subscriber learns the members from the server's SYNC.
  const c = client(port, 'token-c', binary);
  c.connect();
  const late = await within(10000, 'late get', c.channels.get('fidelity/pres').presence.get());
  if (late.length !== 1 || late[0].clientId !== 'alice' || late[0].data.id !== '1') {
    fail(`late members ${JSON.stringify(late)}`);
  }
  c.close();

  // Messages before, during and after the lost transport: each arrives exactly once.
  await channelA.publish('publish', { n: 1 });
  await step('drop');
  const queued = [2, 3].map((n) => channelA.publish('publish', { n }));
  await within(15000, 'resumed', until(15000, 'resumed', () =>
    states.includes('disconnected') && a.connection.state === 'connected' &&
    b.connection.state === 'connected' && channelB.state === 'attached'));
  await within(10000, 'queued acks', Promise.all(queued));
  await channelA.publish('publish', { n: 4 });
  await until(10000, 'all messages', () => received.length >= 5);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const numbers = received.map((message) => message.data.n);
  report(`numbers ${JSON.stringify(numbers)} states ${JSON.stringify(states)}`);
  if (JSON.stringify(numbers) !== JSON.stringify([0, 1, 2, 3, 4])) fail(`numbers ${numbers}`);
  if (a.connection.id !== idA || b.connection.id !== idB) fail('connection not resumed');
  const after = await within(10000, 'presence get after', presenceB.get());
  if (!after.some((member) => member.clientId === 'alice')) fail('alice gone after resume');

  a.close();
  b.close();
  await within(10000, 'closed', Promise.all([a.connection.once('closed'), b.connection.once('closed')]));
  pass();
}

main().catch((error) => fail(error.stack || String(error)));
