// The page in headless Chromium, as ctest runs it (label "web").
//
//   node browser_test.js frames --page DIR --reference BIN --data DIR N...
//     index.html?frame=N for each N, its SHA-256 against the native headless frame's
//     (BIN prints "N hex" lines, run in the data set DIR).
//   node browser_test.js normal --page DIR
//     the page as a visitor sees it: the first picture and "click to start", nothing runs
//     before the click; after it the audio clock runs, the frame counter follows it and the
//     frames advance; Esc ends the show with the sign-off line.
//
// Exit codes: 0 passed, 1 failed, 77 skipped (no page built; RETRACE_WEB_REQUIRED=1 makes that
// a failure).
'use strict';
const {spawn, execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {serve} = require('../serve.js');

const CHROMIUM = process.env.CHROMIUM || 'chromium';
const FLAGS = ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--no-default-browser-check', '--mute-audio'];
const SIGN_OFF = 'retrace: the show is over - thanks for watching.';

function parseArgs(argv) {
  const o = {mode: argv[0], frames: []};
  for (let i = 1; i < argv.length; ++i) {
    const a = argv[i];
    if (a === '--page' || a === '--reference' || a === '--data')
      o[a.slice(2)] = argv[++i];
    else if (/^[0-9]+$/.test(a))
      o.frames.push(+a);
    else
      throw new Error('unknown argument ' + a);
  }
  return o;
}

function profile() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-chromium-'));
}

function run(cmd, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, Object.assign({stdio: ['ignore', 'pipe', 'pipe']}, options));
    let out = '', err = '';
    child.stdout.on('data', (d) => out += d);
    child.stderr.on('data', (d) => err += d);
    child.on('error', reject);
    child.on('close', (code) => resolve({code, out, err}));
  });
}

// ---- deterministic frames ----
async function pageFrame(base, frame) {
  const dir = profile();
  try {
    const r = await run(CHROMIUM, [...FLAGS, '--user-data-dir=' + dir, '--virtual-time-budget=3600000',
      '--dump-dom', base + 'index.html?frame=' + frame], {timeout: 240000});
    const m = /<pre id="frame-sha256">([^<]*)<\/pre>/.exec(r.out);
    return m ? m[1] : '(no answer; chromium exit ' + r.code + ')';
  } finally {
    fs.rmSync(dir, {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
  }
}

async function testFrames(o, base) {
  const ref = await run(o.reference, o.frames.map(String), {cwd: o.data});
  const native = new Map();
  for (const line of ref.out.split('\n')) {
    const m = /^(\d+) ([0-9a-f]{64})$/.exec(line);
    if (m)
      native.set(+m[1], m[2]);
  }
  let failed = 0;
  // Two browsers at a time: enough to overlap start-up with work on a small machine.
  const queue = o.frames.slice();
  async function worker() {
    while (queue.length) {
      const frame = queue.shift();
      const web = await pageFrame(base, frame);
      const want = native.get(frame) || '(no native frame)';
      const ok = web === want;
      if (!ok)
        ++failed;
      console.log('frame ' + frame + ': ' + (ok ? web + ' ok' : 'page ' + web + ', native ' + want));
    }
  }
  await Promise.all([worker(), worker()]);
  console.log((o.frames.length - failed) + ' passed, ' + failed + ' failed');
  return failed === 0;
}

// ---- normal mode, driven over the DevTools protocol on a pipe ----
function devtools() {
  const dir = profile();
  const child = spawn(CHROMIUM, [...FLAGS, '--user-data-dir=' + dir, '--remote-debugging-pipe',
    '--autoplay-policy=user-gesture-required', 'about:blank'],
  {stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe']});
  const waiting = new Map();
  let next = 1, buffer = '';
  child.stdio[4].on('data', (d) => {
    buffer += d.toString();
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      const w = waiting.get(message.id);
      if (w) {
        waiting.delete(message.id);
        if (message.error)
          w.reject(new Error(JSON.stringify(message.error)));
        else
          w.resolve(message.result);
      }
    }
  });
  function send(method, params, sessionId) {
    const id = next++;
    child.stdio[3].write(JSON.stringify({id, method, params: params || {}, sessionId}) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, {resolve, reject}));
  }
  const exited = new Promise((resolve) => child.on('exit', resolve));
  async function close() {
    child.kill();
    await exited;
    fs.rmSync(dir, {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
  }
  return {send, close};
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function testNormal(o, base) {
  const cdp = devtools();
  let failed = 0;
  const check = (ok, what) => {
    console.log((ok ? 'ok: ' : 'FAILED: ') + what);
    if (!ok)
      ++failed;
  };
  try {
    const {targetId} = await cdp.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await cdp.send('Target.attachToTarget', {targetId, flatten: true});
    const send = (method, params) => cdp.send(method, params, sessionId);
    const evaluate = async (expression) =>
      (await send('Runtime.evaluate', {expression, returnByValue: true})).result.value;
    const stats = () => evaluate('window.Module && Module.retrace ? Module.retrace.stats() : null');
    const until = async (what, test, ms) => {
      for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
        const s = await stats();
        if (s && test(s))
          return s;
      }
      throw new Error('timed out waiting for ' + what + ': ' + JSON.stringify(await stats()));
    };
    await send('Page.navigate', {url: base});

    let s = await until('the click to start', (s) => s.state === 'waiting', 60000);
    await sleep(500);
    s = await stats();
    check(s.state === 'waiting' && s.ticks === 0 && s.frames === 0, 'nothing plays before the click');
    check(await evaluate('!document.getElementById("screen").hidden && !document.getElementById("start").hidden &&' +
      ' document.getElementById("start").textContent === "click to start"'),
    'the first picture and "click to start" are shown');

    for (const type of ['mousePressed', 'mouseReleased'])
      await send('Input.dispatchMouseEvent', {type, x: 200, y: 200, button: 'left', clickCount: 1});
    s = await until('the show to play', (s) => s.state === 'playing', 10000);
    s = await until('two seconds of music', (s) => s.audioSeconds >= 2, 20000);
    check(s.audioSeconds >= 2, 'the audio clock runs (' + s.audioSeconds.toFixed(2) + ' s heard)');
    // The counter follows the music heard: 70 refreshes a second, a wait or two behind at most.
    const expected = s.audioSeconds * 70;
    check(Math.abs(s.ticks - expected) <= 20, 'the refreshes follow the audio clock (' + s.ticks +
      ' for ' + expected.toFixed(0) + ')');
    const before = s.frames;
    await sleep(500);
    s = await stats();
    check(s.frames > before && s.segment === 1, 'the frames advance (' + before + ' -> ' + s.frames + ')');
    console.log('frames ' + s.frames + ' for ' + s.ticks + ' refreshes');

    for (const type of ['keyDown', 'keyUp'])
      await send('Input.dispatchKeyEvent', {type, key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27,
        nativeVirtualKeyCode: 27});
    s = await until('the end', (s) => s.state === 'ended', 10000);
    check(s.exitCode === 1, 'Esc ends the show (exit code ' + s.exitCode + ')');
    const text = await evaluate('document.getElementById("console").textContent');
    const shown = await evaluate('!document.getElementById("console").hidden && document.getElementById("screen").hidden');
    check(text.includes(SIGN_OFF) && shown, 'the sign-off line is shown');
    const heard = (await stats()).audioSeconds;
    await sleep(300);
    check((await stats()).audioSeconds === heard, 'the music stops');
  } catch (e) {
    console.log('FAILED: ' + e.message);
    ++failed;
  } finally {
    await cdp.close();
  }
  console.log((failed ? 0 : 1) + ' passed, ' + (failed ? 1 : 0) + ' failed');
  return failed === 0;
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  if (!o.page || !fs.existsSync(path.join(o.page, 'index.html'))) {
    console.log('no page in ' + o.page + ': build it with scripts/build-web.sh ' + o.page);
    return process.env.RETRACE_WEB_REQUIRED === '1' ? 1 : 77;
  }
  try {
    execFileSync(CHROMIUM, ['--version'], {stdio: 'ignore'});
  } catch (e) {
    console.log('no ' + CHROMIUM + ' program (Debian package chromium)');
    return process.env.RETRACE_WEB_REQUIRED === '1' ? 1 : 77;
  }
  const server = await new Promise((resolve) => serve(o.page, 0, resolve));
  const base = 'http://127.0.0.1:' + server.address().port + '/';
  try {
    const ok = o.mode === 'frames' ? await testFrames(o, base) : await testNormal(o, base);
    return ok ? 0 : 1;
  } finally {
    server.close();
  }
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
