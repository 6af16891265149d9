// The real application binary as other local users and the desktop meet it. After its start its
// command line (/proc/<pid>/cmdline, readable by every local user) holds the program alone: the
// launch link's tokens are gone. The scheme handler that scripts/scheme-handler.sh registers (in
// a temporary HOME, XDG_DATA_HOME and XDG_CONFIG_HOME, never the user's own) takes a link from
// xdg-open, the path taken without a desktop environment, to a first start and to the running
// instance, and so do GLib (gio launch, gio open) and xdg-open when the program's path needs
// quoting and holds a percent sign. A runtime folder open to others stops a start with its reason
// on standard error; unregistering leaves no trace. Each delivered link shows as one account call
// at the local platform.
// Usage: node launch.js <local-platform executable> <Marvollipeska executable> <scheme-handler.sh>
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { waitFor, Process, startPlatform, check } = require('./lib');

const [PLATFORM, APP, SCHEME_HANDLER] = process.argv.slice(2);
const PAYLOAD = 'api: GET /identity/api/account/Payload';
const WAITING = 'Marvollipeska is running and waits for a launch link.';

function entryExec(env) {
  const entry = path.join(env.XDG_DATA_HOME, 'applications', 'marvollipeska.desktop');
  const line = fs.readFileSync(entry, 'utf8').split('\n').find((l) => l.startsWith('Exec='));
  return { entry, exec: line && line.slice(5) };
}

function register(env, program) {
  const result = spawnSync('bash', [SCHEME_HANDLER, 'register', program], { env, encoding: 'utf8' });
  check(result.status === 0, `register: ${result.status} ${result.stderr}`);
  const { entry, exec } = entryExec(env);
  check((fs.statSync(entry).mode & 0o111) !== 0, 'the desktop entry is not executable');
  return exec;
}

async function main() {
  const platform = await startPlatform(PLATFORM);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'marv-launch-'));
  const dir = (name) => {
    const folder = path.join(tmp, name);
    fs.mkdirSync(folder, { mode: 0o700 });
    return folder;
  };
  const env = Object.assign({}, process.env, {
    HOME: dir('home'),
    XDG_DATA_HOME: dir('data'),
    XDG_CONFIG_HOME: dir('config'),
    XDG_RUNTIME_DIR: dir('run'),
    TMPDIR: tmp,
    MARVOLLIPESKA_EXTRA_CA: platform.caFile,
    // xdg-open must find our handler, not fall back to a browser.
    BROWSER: '/bin/false',
  });
  // xdg-open's generic path, as on a system without a desktop environment.
  for (const name of ['XDG_CURRENT_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION',
                      'GNOME_DESKTOP_SESSION_ID', 'XDG_SESSION_DESKTOP']) {
    delete env[name];
  }
  const accountCalls = () => platform.count((l) => l === PAYLOAD);
  const processes = [];
  try {
    // A runtime folder that other users may enter: the start says why it will not run and hands
    // nothing over.
    const open = dir('open');
    fs.chmodSync(open, 0o755);
    const refused = new Process('app-open-folder', APP, [platform.link],
                                { env: Object.assign({}, env, { XDG_RUNTIME_DIR: open }) });
    processes.push(refused);
    await waitFor('the reason on standard error', () => refused.errorLines.some(
      (l) => l.startsWith('Marvollipeska: launch link not handed over: ') && l.includes('mode 0755')));
    const refusedExit = await refused.waitExit();
    check(refusedExit.code === 1, `start with an open runtime folder: ${JSON.stringify(refusedExit)}`);
    check(accountCalls() === 0, 'the link was used');

    // The command line after start.
    const direct = new Process('app', APP, [platform.link], { env });
    processes.push(direct);
    await waitFor('the application to start', () => direct.has((l) => l === WAITING));
    const cmdline = fs.readFileSync(`/proc/${direct.child.pid}/cmdline`, 'latin1');
    check(!cmdline.includes(platform.accessToken) && !cmdline.includes('marvollipeska:'),
          `the command line shows the link: ${JSON.stringify(cmdline)}`);
    check(JSON.stringify(cmdline.split('\0').filter((a) => a !== '')) === JSON.stringify([APP]),
          `command line ${JSON.stringify(cmdline)}`);
    // The link itself was still taken.
    await waitFor('the account call of the first link', () => accountCalls() === 1);
    await direct.end();

    // xdg-open to a first start: the application runs under xdg-open, in its process group.
    const exec = register(env, APP);
    check(exec === `${APP} %u`, `Exec=${exec}`);
    const first = new Process('xdg-open first', 'xdg-open', [platform.link], { env, detached: true });
    processes.push(first);
    await waitFor('the first start by xdg-open', () => first.has((l) => l === WAITING));
    await waitFor('the account call of the first start', () => accountCalls() === 2);

    // xdg-open to the running instance: the second start hands the link over and ends.
    const second = new Process('xdg-open second', 'xdg-open', [platform.link], { env });
    processes.push(second);
    const secondExit = await second.waitExit();
    check(secondExit.code === 0, `xdg-open to the running instance: ${JSON.stringify(secondExit)}`);
    await waitFor('the account call of the handed-over link', () => accountCalls() === 3);

    // A program path that the Desktop Entry rules quote, with a percent sign: the entry runs it
    // through a link of a plain name, which xdg-open and GLib (gio launch, gio open) take.
    const odd = path.join(tmp, 'bin 50%');
    fs.mkdirSync(odd);
    fs.symlinkSync(APP, path.join(odd, 'Marvollipeska'));
    const viaLink = register(env, path.join(odd, 'Marvollipeska'));
    const link = path.join(env.XDG_DATA_HOME, 'marvollipeska', 'Marvollipeska');
    check(viaLink === `${link} %u`, `Exec=${viaLink}`);
    check(fs.readlinkSync(link) === path.join(odd, 'Marvollipeska'), 'the link goes elsewhere');
    let calls = 3;
    for (const [label, command, args] of [
      ['gio launch', 'gio', ['launch', entryExec(env).entry, platform.link]],
      ['gio open', 'gio', ['open', platform.link]],
      ['xdg-open via link', 'xdg-open', [platform.link]]]) {
      const opener = new Process(label, command, args, { env });
      processes.push(opener);
      calls += 1;
      await waitFor(`the account call of the link from ${label}`, () => accountCalls() === calls);
      const exit = await opener.waitExit();
      check(exit.code === 0, `${label}: ${JSON.stringify(exit)}`);
    }

    // Where the entry must name a path that needs quoting, it is quoted, with \ " ` $ escaped
    // and a percent sign doubled.
    const oddData = path.join(tmp, 'da"ta 5%');
    const quoted = register(Object.assign({}, env, { XDG_DATA_HOME: oddData }), APP + '%');
    check(quoted === `"${tmp}/da\\\\"ta 5%%/marvollipeska/Marvollipeska" %u`, `Exec=${quoted}`);

    // Unregistering removes the entry and the default.
    const undo = spawnSync('bash', [SCHEME_HANDLER, 'unregister'], { env, encoding: 'utf8' });
    check(undo.status === 0, `unregister: ${undo.stderr}`);
    check(!fs.existsSync(path.join(env.XDG_DATA_HOME, 'applications', 'marvollipeska.desktop')),
          'the desktop entry is still there');
    const query = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/marvollipeska'],
                            { env, encoding: 'utf8' });
    check(query.stdout.trim() === '', `still the default: ${query.stdout}`);

    process.kill(-first.child.pid, 'SIGTERM');
    await first.waitExit();
    check(platform.lines.every((l) => !l.includes('unauthorized')), 'a call carried another token');
  } finally {
    for (const p of processes) {
      if (!p.exited) {
        try { process.kill(-p.child.pid, 'SIGKILL'); } catch (e) { p.child.kill('SIGKILL'); }
      }
    }
    await platform.quit();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().then(() => {
  process.stderr.write('launch: all checks passed\n');
  process.exit(0);
}, (e) => {
  process.stderr.write(`launch: FAILED: ${e.stack || e}\n`);
  process.exit(1);
});
