// The page in headless Chromium, as ctest runs it (label "web").
//
//   node browser_test.js frames --page DIR --reference BIN --data DIR [--builder BIN] N...
//     index.html?frame=N for each N, its SHA-256 against the native headless frame's
//     (BIN prints "N hex" lines, run in the data set DIR); with --builder (retrace-data), the
//     page's files are the data set it builds, nothing more.
//   node browser_test.js normal --page DIR [--screenshots PREFIX]
//     the page as a visitor sees it: the first picture and "click to start", nothing runs
//     before the click; after it the audio clock runs, the frame counter follows it and the
//     frames advance; Esc ends the show with the sign-off line.
//
//   node browser_test.js figures --page DIR [--seconds S]
//     the figures, not a test: the page's size, the whole show in deterministic mode (wall
//     time, times real time) and S seconds (default 20) of normal mode with the timeline's own
//     count of frames and refreshes per segment.
//
// Exit codes: 0 passed, 1 failed, 77 skipped (no page built, or one older than the sources or
// the data set; RETRACE_WEB_REQUIRED=1 makes that a failure).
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
    if (['--page', '--reference', '--data', '--builder', '--seconds', '--screenshots'].includes(a))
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

// The first frames drawn after the music's instrument changes (the flares stop or start, the
// tunnel turns): a frame on each side of a mark shows where the page reads it. Marks count
// sample frames, 630 a refresh at 44100 Hz and 70 Hz.
function markFrames(page, count) {
  const frames = [];
  const text = fs.readFileSync(path.join(page, 'music.marks'), 'utf8');
  for (const line of text.split('\n')) {
    const m = /^(\d+) (-?\d+)$/.exec(line);
    if (m && +m[1] > 0 && +m[1] % 630 === 0 && frames.length < count)
      frames.push(+m[1] / 630);
  }
  return frames;
}

// The page's data folder holds the data set and nothing else: what the builder (--builder)
// writes into an empty folder, less the module, which the page plays as a recording.
function pageHoldsDataSet(o) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-data-'));
  try {
    execFileSync(o.builder, ['build', dir], {stdio: 'ignore'});
    const want = fs.readdirSync(dir).filter((n) => n !== 'ilvano.xm').sort();
    const have = JSON.parse(fs.readFileSync(path.join(o.page, 'data', 'files.json'))).files.slice().sort();
    const ok = want.join(' ') === have.join(' ');
    console.log(ok ? 'the page\'s files: the data set ok'
                   : 'the page\'s files: ' + have.join(' ') + '; the data set: ' + want.join(' '));
    return ok;
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

async function testFrames(o, base) {
  let checked = 0, failed = 0;
  if (o.builder) {
    ++checked;
    if (!pageHoldsDataSet(o))
      ++failed;
  }
  o.frames.push(...markFrames(o.page, 2).filter((f) => !o.frames.includes(f)));
  const ref = await run(o.reference, o.frames.map(String), {cwd: o.data});
  const native = new Map();
  for (const line of ref.out.split('\n')) {
    const m = /^(\d+) ([0-9a-f]{64})$/.exec(line);
    if (m)
      native.set(+m[1], m[2]);
  }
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
  // An address whose frame is not a whole number gets a message, not the normal page.
  for (const bad of ['abc', '12a', '-1', '']) {
    ++checked;
    const web = await pageFrame(base, encodeURIComponent(bad));
    const want = 'frame "' + bad + '" is not a frame number (index.html?frame=N takes N = 0, 1, 2, ...)';
    const ok = web === want;
    if (!ok)
      ++failed;
    console.log('frame "' + bad + '": ' + (ok ? 'refused ok' : 'page ' + web));
  }
  console.log((checked + o.frames.length - failed) + ' passed, ' + failed + ' failed');
  return failed === 0;
}

// ---- normal mode, driven over the DevTools protocol on a pipe ----
function devtools() {
  const dir = profile();
  const child = spawn(CHROMIUM, [...FLAGS, '--user-data-dir=' + dir, '--remote-debugging-pipe',
    '--autoplay-policy=user-gesture-required', 'about:blank'],
  {stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true});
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
  // Chromium's helper processes (renderer, GPU, network) can outlive the browser process for a
  // while and go on writing into the profile: the whole process group is ended and waited for
  // before the profile is removed.
  const group = (signal) => {
    try {
      process.kill(-child.pid, signal);
      return true;
    } catch (e) {
      return e.code === 'EPERM';
    }
  };
  async function close() {
    group('SIGTERM');
    await exited;
    for (let i = 0; i < 100 && group(0); ++i)
      await sleep(100);
    if (group('SIGKILL'))
      await sleep(500);
    fs.rmSync(dir, {recursive: true, force: true, maxRetries: 10, retryDelay: 200});
  }
  return {send, close};
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A tab on the page, with the calls the tests make on it.
async function openPage(cdp, url) {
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
  const click = async () => {
    for (const type of ['mousePressed', 'mouseReleased'])
      await send('Input.dispatchMouseEvent', {type, x: 200, y: 200, button: 'left', clickCount: 1});
  };
  const screenshot = async (file) => {
    if (file)
      fs.writeFileSync(file, Buffer.from((await send('Page.captureScreenshot', {format: 'png'})).data, 'base64'));
  };
  await send('Page.navigate', {url});
  return {send, evaluate, stats, until, click, screenshot};
}

async function testNormal(o, base) {
  const cdp = devtools();
  let failed = 0;
  const check = (ok, what) => {
    console.log((ok ? 'ok: ' : 'FAILED: ') + what);
    if (!ok)
      ++failed;
  };
  try {
    const {send, evaluate, stats, until, click, screenshot} = await openPage(cdp, base);
    const shot = (name) => screenshot(o.screenshots ? o.screenshots + name + '.png' : null);

    let s = await until('the click to start', (s) => s.state === 'waiting', 60000);
    await sleep(500);
    await shot('start');
    s = await stats();
    check(s.state === 'waiting' && s.ticks === 0 && s.frames === 0, 'nothing plays before the click');
    check(await evaluate('!document.getElementById("screen").hidden && !document.getElementById("start").hidden &&' +
      ' document.getElementById("start").textContent === "click to start"'),
    'the first picture and "click to start" are shown');

    await click();
    s = await until('the show to play', (s) => s.state === 'playing', 10000);
    s = await until('two seconds of music', (s) => s.audioSeconds >= 2, 20000);
    await shot('playing');
    check(s.audioSeconds >= 2, 'the audio clock runs (' + s.audioSeconds.toFixed(2) + ' s heard)');
    // The counter follows the music heard: 70 refreshes a second, at most half a second behind
    // (the test reads the counter after the page ran its waits, on a machine that may be busy).
    const expected = s.audioSeconds * 70;
    check(Math.abs(s.ticks - expected) <= 35, 'the refreshes follow the audio clock (' + s.ticks +
      ' for ' + expected.toFixed(0) + ')');
    const before = s.frames;
    await sleep(500);
    s = await stats();
    check(s.frames > before && s.segment === 1, 'the frames advance (' + before + ' -> ' + s.frames + ')');
    console.log('frames ' + s.frames + ' for ' + s.ticks + ' refreshes');

    // F and a double click toggle fullscreen.
    for (const type of ['keyDown', 'keyUp'])
      await send('Input.dispatchKeyEvent', {type, key: 'f', code: 'KeyF', windowsVirtualKeyCode: 70});
    await sleep(300);
    const full = await evaluate('document.fullscreenElement !== null');
    for (const clickCount of [1, 2])
      for (const type of ['mousePressed', 'mouseReleased'])
        await send('Input.dispatchMouseEvent', {type, x: 200, y: 200, button: 'left', clickCount});
    await sleep(300);
    const windowed = await evaluate('document.fullscreenElement === null');
    check(full && windowed, 'F and a double click toggle fullscreen (' + full + ', ' + windowed + ')');

    for (const type of ['keyDown', 'keyUp'])
      await send('Input.dispatchKeyEvent', {type, key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27,
        nativeVirtualKeyCode: 27});
    s = await until('the end', (s) => s.state === 'ended', 10000);
    await shot('ended');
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

// ---- figures ----
// The page's bytes: as files, and as a browser taking brotli downloads them (the encoded copy
// where there is one).
function folderBytes(dir, encoded) {
  let total = 0;
  for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
    const p = path.join(dir, e.name);
    if (e.isDirectory())
      total += folderBytes(p, encoded);
    else if (!/\.(gz|br)$/.test(e.name))
      total += fs.statSync(encoded && fs.existsSync(p + '.br') ? p + '.br' : p).size;
  }
  return total;
}

async function figures(o, base) {
  console.log('page: ' + (folderBytes(o.page, false) / 1e6).toFixed(2) + ' MB in ' + o.page + ', ' +
    (folderBytes(o.page, true) / 1e6).toFixed(2) + ' MB downloaded with brotli');
  const last = 10287;  // the closing frame: the whole show
  const t0 = Date.now();
  const answer = await pageFrame(base, last);
  const seconds = (Date.now() - t0) / 1000;
  const show = (last + 1) / 70;
  console.log('deterministic, index.html?frame=' + last + ': ' + seconds.toFixed(1) + ' s wall for ' +
    show.toFixed(1) + ' s of show (' + (show / seconds).toFixed(1) + ' x real time), ' + answer);

  const cdp = devtools();
  try {
    const page = await openPage(cdp, base);
    await page.until('the click to start', (s) => s.state === 'waiting', 60000);
    await page.click();
    const wanted = Number(o.seconds || 20);
    const s = await page.until(wanted + ' s of music', (s) => s.audioSeconds >= wanted, (wanted + 30) * 1000);
    console.log('normal mode, ' + s.audioSeconds.toFixed(1) + ' s: ' + s.frames + ' frames for ' + s.ticks +
      ' refreshes (the first frame comes before the first refresh)');
    for (const g of s.segments)
      console.log('  segment ' + g.segment + ': ' + g.frames + ' frames, counter ' + g.first + '..' + g.last +
        (g.frames === g.last - g.first + 1 ? ', every refresh shown' : ', ' + (g.last - g.first + 1 - g.frames) +
          ' refreshes without a frame of their own'));
  } finally {
    await cdp.close();
  }
  return true;
}

// Why the page cannot stand for this tree (null when it can): a source of the engine or the
// page changed after the page was built, or its data set is not the build's.
function stale(o) {
  const built = fs.statSync(path.join(o.page, 'retrace.wasm')).mtimeMs;
  const root = path.join(__dirname, '..', '..');
  const newer = (dir) => {
    for (const e of fs.readdirSync(dir, {withFileTypes: true})) {
      const p = path.join(dir, e.name);
      const found = e.isDirectory() ? (e.name === 'test' ? null : newer(p)) : fs.statSync(p).mtimeMs > built ? p : null;
      if (found)
        return found;
    }
    return null;
  };
  const source = newer(path.join(root, 'src')) || newer(path.join(root, 'web'));
  if (source)
    return path.relative(root, source) + ' changed after the page was built';
  if (o.data) {
    for (const name of JSON.parse(fs.readFileSync(path.join(o.page, 'data', 'files.json'))).files) {
      const ours = path.join(o.data, name);
      if (!fs.existsSync(ours) || !fs.readFileSync(ours).equals(fs.readFileSync(path.join(o.page, 'data', name))))
        return 'its data/' + name + ' is not the one in ' + o.data;
    }
  }
  return null;
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const missing = !o.page || !fs.existsSync(path.join(o.page, 'retrace.wasm'));
  const why = missing ? 'there is no page in ' + o.page : o.mode === 'figures' ? null : stale(o);
  if (why) {
    console.log(why + ': build it with scripts/build-web.sh ' + o.page);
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
    const modes = {frames: testFrames, normal: testNormal, figures: figures};
    if (!modes[o.mode])
      throw new Error('unknown mode ' + o.mode + ' (frames, normal, figures)');
    const ok = await modes[o.mode](o, base);
    return ok ? 0 : 1;
  } finally {
    server.close();
  }
}

main().then((code) => process.exit(code), (e) => {
  console.error(e);
  process.exit(1);
});
