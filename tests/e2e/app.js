// The real application binary against the local platform stand-in: the launch link's
// authentication sequence reaches the back end with the issued token over TLS trusted through
// MARVOLLIPESKA_EXTRA_CA and continues with the tenant call, a second start hands its link to the
// running instance, a failed account call stops the sequence before the credentials call, the token never shows in the program's
// output, and an unusable CA setting or a realtime endpoint that would send the realtime token in
// clear off the machine stops the program at once.
// Usage: node app.js <local-platform executable> <Marvollipeska executable>
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { waitFor, Process, startPlatform, check } = require('./lib');

const [PLATFORM, APP] = process.argv.slice(2);
const PAYLOAD = '/identity/api/account/Payload';
const ICE = '/identity/api/ice/cred';
const TENANT = '/identity/api/tenant/TenantId';

function calls(platform) {
  return platform.lines.filter((l) => l.startsWith('api: ')).map((l) => l.slice(5));
}

(async () => {
  const platform = await startPlatform(PLATFORM);
  // A private temporary folder: the single-instance socket lives there, so no other instance on
  // this machine receives our links.
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'marv-e2e-app-'));
  const env = Object.assign({}, process.env, { TMPDIR: tmp, XDG_RUNTIME_DIR: tmp, MARVOLLIPESKA_EXTRA_CA: platform.caFile });
  const token = new URL(platform.link).searchParams.get('access_token');
  let app = null;
  let failed = false;
  try {
    // An unusable CA setting stops the program before anything else.
    const notPem = path.join(tmp, 'not-a-certificate.pem');
    fs.writeFileSync(notPem, 'hello');
    const refused = new Process('app-bad-ca', APP, [platform.link],
      { env: Object.assign({}, env, { MARVOLLIPESKA_EXTRA_CA: notPem }) });
    const refusedExit = await refused.waitExit();
    check(refusedExit.code === 1, `bad CA setting: exit ${JSON.stringify(refusedExit)}`);
    check(calls(platform).length === 0, 'a call went out with an unusable CA setting');
    for (const endpoint of ['ws://192.0.2.1:8080', 'ws://localhost:8080', 'https://127.0.0.1']) {
      const plain = new Process('app-bad-realtime', APP, [platform.link],
        { env: Object.assign({}, env, { MARVOLLIPESKA_REALTIME_ENDPOINT: endpoint }) });
      const plainExit = await plain.waitExit();
      check(plainExit.code === 1, `realtime endpoint ${endpoint}: exit ${JSON.stringify(plainExit)}`);
    }
    check(calls(platform).length === 0, 'a call went out with an unusable realtime endpoint');

    // The authentication sequence: account payload, then the TURN credentials.
    app = new Process('app', APP, [platform.link], { env });
    // After "Authenticated." the session driver asks for the tenant.
    await waitFor('the tenant call', () => calls(platform).includes('GET ' + TENANT));
    check(JSON.stringify(calls(platform)) ===
          JSON.stringify(['GET ' + PAYLOAD, 'GET ' + ICE, 'GET ' + TENANT]),
          `calls: ${JSON.stringify(calls(platform))}`);

    // A failed account call: no credentials call follows. The next link (handed over by a second
    // start) runs the sequence again and is the only one to reach the credentials call.
    platform.send(`reply ${PAYLOAD} 500`);
    await waitFor('the fault to be armed', () => platform.has((l) => l.startsWith('done: reply')));
    const second = new Process('app-second', APP, [platform.link], { env });
    check((await second.waitExit()).code === 0, 'the second start did not hand its link over');
    await waitFor('the failed account call', () => calls(platform).length === 4);
    platform.send(`reply ${PAYLOAD} 200`);
    await waitFor('the good reply to be armed', () => platform.count((l) => l.startsWith('done: reply')) === 2);
    const third = new Process('app-third', APP, [platform.link], { env });
    check((await third.waitExit()).code === 0, 'the third start did not hand its link over');
    await waitFor('the tenant call after the fault', () => calls(platform).length === 7);
    check(JSON.stringify(calls(platform).slice(3)) ===
          JSON.stringify(['GET ' + PAYLOAD, 'GET ' + PAYLOAD, 'GET ' + ICE, 'GET ' + TENANT]),
          `calls after the fault: ${JSON.stringify(calls(platform))}`);
    check(calls(platform).every((c) => !c.includes('unauthorized')), 'a call carried another token');

    check(!app.exited, `the application ended: ${JSON.stringify(app.exited)}`);
    check(!app.lines.concat(app.errorLines).some((l) => l.includes(token)),
          'the access token appeared in the output');
  } catch (e) {
    failed = true;
    process.stderr.write(`FAILED: ${e.message}\n`);
  } finally {
    if (app) await app.end();
    await platform.quit();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
})();
