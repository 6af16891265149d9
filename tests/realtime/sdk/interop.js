'use strict';
// The SDK as the other participant in one channel with our client: each sees the other's
// "publish" messages (a map carried as JSON text) and presence (a map).
// Usage: node interop.js <port>
const { step, fail, pass, client, connected, within, until } = require('./common');

const port = Number(process.argv[2]);

async function main() {
  const sdk = client(port, 'token-sdk', true);
  sdk.connect();
  await within(10000, 'connected', connected(sdk));
  const channel = sdk.channels.get('t1/m9/screenshare');
  const presence = sdk.channels.get('t1/m9/screenshare/pres').presence;
  const received = [];
  const events = [];
  await within(10000, 'attach', channel.subscribe((message) => received.push(message)));
  await within(10000, 'presence', presence.subscribe((event) => events.push(event)));
  await step('ready');

  await presence.enterClient('sdk-user', { id: 'sdk-user', name: 'SDK', role: 'viewer' });
  await channel.publish('publish', {
    tag: 'offer', clientId: 'sdk-user', role: 'viewer', toClientId: 'cpp-user', data: '{"sdp":"v=0"}',
  });
  await until(10000, 'message from our client', () => received.length === 1);
  const message = received[0];
  if (message.name !== 'publish' || typeof message.data !== 'object' ||
      message.data.tag !== 'answer' || message.data.toClientId !== 'sdk-user') {
    fail(`message ${JSON.stringify(message)}`);
  }
  await until(10000, 'presence of our client',
    () => events.some((e) => e.clientId === 'cpp-user' && e.action === 'enter'));
  const members = await presence.get();
  const ours = members.find((member) => member.clientId === 'cpp-user');
  if (!ours || typeof ours.data !== 'object' || ours.data['role ='] !== 'presenter') {
    fail(`members ${JSON.stringify(members)}`);
  }
  sdk.close();
  pass();
}

main().catch((error) => fail(error.stack || String(error)));
