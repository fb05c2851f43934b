// The page in headless Chromium, as ctest runs it (label "web").
//
//   node browser_test.js frames --page DIR --reference BIN --data DIR [--builder BIN] N...
//     index.html?frame=N for each N, its SHA-256 against the native headless frame's
//     (BIN prints "N hex" lines, run in the data set DIR); with --builder (retrace-data), the
//     page's files are the data set it builds, nothing more.
//   node browser_test.js normal --page DIR [--reference BIN --data DIR] [--screenshots PREFIX]
//     the page as a visitor sees it: the first picture and "click to start" (a button, with the
//     flashing-lights notice), nothing runs before the start, the layout through a phone's
//     turns, Esc ignored there and Enter starting; then the audio clock runs, the frame counter
//     follows it, Space and a click pause and resume (the paused frame's SHA-256 against the
//     native one's), a stall of the sound leaves the show with the music, a long task on the
//     page's thread holds no frame up, behind another tab the page draws almost nothing and is
//     in step at once back in front, F and a double click toggle fullscreen, and Esc ends the
//     show with the sign-off line, the sound closed and no error in the console.
//   node browser_test.js seek --page DIR --reference BIN --data DIR --seconds S1,S2,...
//     index.html?t=S for each S: the frame paused right after the seek is the native frame of
//     its number, and the show goes on in step with the music.
//   node browser_test.js loading --page DIR
//     each file the page needs missing and the page from file://: one line that says so;
//     a frame past the end: the number as asked and the end state.
//
//   node browser_test.js figures --page DIR [--seconds S] [--native BIN --data DIR] [--throttle R]
//     the figures, not a test: the page's size, the whole show in deterministic mode (wall
//     time, times real time, less Chromium's start; with BIN, retrace, against the native
//     headless show in the data set DIR) and S seconds (default 20) of normal mode with the timeline's own
//     count of frames and refreshes per segment; with R, segments 1 to 4 of normal mode with the
//     CPU throttled R times (DevTools' Emulation.setCPUThrottlingRate).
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
    if (['--page', '--reference', '--data', '--builder', '--seconds', '--screenshots', '--native', '--throttle'].includes(a))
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
  // A seek first changes no frame of the deterministic mode: ?t=S&frame=N is ?frame=N.
  for (const [t, frame] of [[26, 1830], [90, 6300]]) {
    ++checked;
    const web = await pageFrame(base, frame + '&t=' + t);
    const want = (await run(o.reference, [String(frame)], {cwd: o.data})).out.match(/^\d+ ([0-9a-f]{64})$/m);
    const ok = want !== null && web === want[1];
    if (!ok)
      ++failed;
    console.log('?t=' + t + '&frame=' + frame + ': ' + (ok ? web + ' ok' : 'page ' + web + ', native ' + (want && want[1])));
  }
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
  const listeners = [];
  let next = 1, buffer = '';
  child.stdio[4].on('data', (d) => {
    buffer += d.toString();
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.method)
        for (const l of listeners)
          l(message);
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
  return {send, close, on: (l) => listeners.push(l), pid: child.pid};
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A tab on the page, with the calls the tests make on it.
// `script`, when given, runs in the page before any of its own (a browser without a feature).
async function openPage(cdp, url, script) {
  const {targetId} = await cdp.send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await cdp.send('Target.attachToTarget', {targetId, flatten: true});
  const send = (method, params) => cdp.send(method, params, sessionId);
  // What the page's console says is an error (uncaught exceptions, failed loads).
  const errors = [];
  cdp.on((m) => {
    if (m.sessionId !== sessionId)
      return;
    if (m.method === 'Runtime.exceptionThrown')
      errors.push(m.params.exceptionDetails.exception ? m.params.exceptionDetails.exception.description
        : m.params.exceptionDetails.text);
    else if (m.method === 'Log.entryAdded' && m.params.entry.level === 'error')
      errors.push(m.params.entry.text + ' ' + (m.params.entry.url || ''));
    else if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error')
      errors.push(m.params.args.map((a) => a.value || a.description).join(' '));
  });
  await send('Runtime.enable');
  await send('Log.enable');
  if (script) {
    await send('Page.enable');
    await send('Page.addScriptToEvaluateOnNewDocument', {source: script});
  }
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
  // A key pressed and let go; Enter also types its character, as a keyboard does (a focused
  // button takes it then).
  const key = async (code, keyName, keyCode) => {
    for (const type of ['keyDown', 'keyUp'])
      await send('Input.dispatchKeyEvent', Object.assign({type, key: keyName, code, windowsVirtualKeyCode: keyCode,
        nativeVirtualKeyCode: keyCode}, type === 'keyDown' && keyName === 'Enter' ? {text: '\r'} : {}));
  };
  const screenshot = async (file) => {
    if (file)
      fs.writeFileSync(file, Buffer.from((await send('Page.captureScreenshot', {format: 'png'})).data, 'base64'));
  };
  await send('Page.navigate', {url});
  return {send, evaluate, stats, until, click, key, screenshot, errors, targetId};
}

// The native frame's SHA-256 (the reference program run in the data set), or null.
async function nativeFrame(o, frame) {
  if (!o.reference || !o.data)
    return null;
  const r = await run(path.resolve(o.reference), [String(frame)], {cwd: o.data});
  const m = /^(\d+) ([0-9a-f]{64})$/m.exec(r.out);
  return m ? m[2] : '(no native frame)';
}

// The picture's place after each turn of a phone (390 x 844 CSS pixels): whole, inside the
// viewport, at the largest 4:3 size, and the page no wider than the viewport.
async function checkRotation(page, check) {
  const layout = () => page.evaluate('(() => { const r = document.getElementById("screen").getBoundingClientRect();' +
    ' return {left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, w: innerWidth, h: innerHeight,' +
    ' scroll: document.documentElement.scrollWidth, x: scrollX}; })()');
  for (const [width, height, name] of [[390, 844, 'portrait'], [844, 390, 'landscape'], [390, 844, 'portrait again']]) {
    await page.send('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: 3, mobile: true,
      screenOrientation: width < height ? {type: 'portraitPrimary', angle: 0} : {type: 'landscapePrimary', angle: 90}});
    await sleep(300);
    const l = await layout();
    const want = Math.min(l.w, l.h * 4 / 3);
    check(l.left >= -0.5 && l.right <= l.w + 0.5 && l.top >= -0.5 && l.bottom <= l.h + 0.5 &&
      Math.abs(l.width - want) < 1 && l.scroll <= l.w && l.x === 0,
    'phone ' + name + ' ' + width + ' x ' + height + ': the picture ' + l.left.toFixed(0) + '..' + l.right.toFixed(0) +
      ' of ' + l.w + ' wide, the page ' + l.scroll + ' wide');
  }
  await page.send('Emulation.clearDeviceMetricsOverride');
  await sleep(300);
}

// Runs one mode's checks in a Chromium of its own: each check prints "ok:" or "FAILED:", an
// exception ends the mode as one more failure, and the browser is closed however it ends.
async function checks(body) {
  const cdp = devtools();
  let failed = 0;
  const check = (ok, what) => {
    console.log((ok ? 'ok: ' : 'FAILED: ') + what);
    if (!ok)
      ++failed;
  };
  try {
    await body(cdp, check);
  } catch (e) {
    console.log('FAILED: ' + e.message);
    ++failed;
  } finally {
    await cdp.close();
  }
  console.log(failed ? failed + ' failed' : 'all passed');
  return failed === 0;
}

async function testNormal(o, base) {
  return checks(async (cdp, check) => {
    const page = await openPage(cdp, base);
    const {send, evaluate, stats, until, click, key, screenshot} = page;
    const shot = (name) => screenshot(o.screenshots ? o.screenshots + name + '.png' : null);
    const sha = () => evaluate('document.getElementById("frame-sha256").textContent');

    let s = await until('the click to start', (s) => s.state === 'waiting', 60000);
    await sleep(500);
    await shot('start');
    s = await stats();
    check(s.state === 'waiting' && s.ticks === 0 && s.frames === 0, 'nothing plays before the click');
    check(s.audioState === 'none', 'no sound context before the click (' + s.audioState + ')');
    check(await evaluate('(() => { const b = document.getElementById("start"); return !document.getElementById("screen").hidden &&' +
      ' !b.hidden && b.tagName === "BUTTON" && b.textContent === "click to start" && document.activeElement === b; })()'),
    'the first picture and "click to start", a button with the focus');
    check(/flashing lights/.test(await evaluate('(() => { const n = document.getElementById("notice");' +
      ' return n.hidden ? "" : n.textContent; })()')), 'the start screen says the show has flashing lights');
    check(await evaluate('document.getElementById("screen").getAttribute("aria-label") !== null'),
      'the picture is labelled for screen readers');

    await checkRotation(page, check);

    // Esc at the start screen is not kept for the show; Enter starts it.
    await key('Escape', 'Escape', 27);
    await sleep(300);
    check((await stats()).state === 'waiting', 'Esc at the start screen does nothing');
    await key('Enter', 'Enter', 13);
    s = await until('the show to play', (s) => s.state === 'playing', 10000);
    check(s.audioState === 'running', 'Enter starts the show and its sound (' + s.audioState + ')');
    s = await until('two seconds of music', (s) => s.audioSeconds >= 2, 20000);
    await shot('playing');
    check(s.audioSeconds >= 2 && s.exitCode === null, 'the audio clock runs (' + s.audioSeconds.toFixed(2) + ' s heard)');
    // The counter follows the music heard: 70 refreshes a second, at most half a second behind
    // (the test reads the counter after the page ran its waits, on a machine that may be busy).
    const inStep = (s) => Math.abs(s.ticks - s.audioSeconds * 70) <= 35;
    check(inStep(s), 'the refreshes follow the audio clock (' + s.ticks + ' for ' + (s.audioSeconds * 70).toFixed(0) + ')');
    const before = s.frames;
    await sleep(500);
    s = await stats();
    check(s.frames > before && s.segment === 1, 'the frames advance (' + before + ' -> ' + s.frames + ')');
    console.log('frames ' + s.frames + ' for ' + s.ticks + ' refreshes');

    // Space pauses: the music, the counter and the frames stand still, and the page gives the
    // displayed frame's fingerprint, the native one's (in the flares, where every frame is new).
    await until('eight seconds of music', (s) => s.audioSeconds >= 8, 20000);
    await key('Space', ' ', 32);
    s = await until('the pause', (s) => s.state === 'paused' && s.audioState === 'suspended', 5000);
    await sleep(300);
    const paused = await stats();
    await sleep(700);
    s = await stats();
    check(s.audioSeconds === paused.audioSeconds && s.ticks === paused.ticks && s.frames === paused.frames,
      'Space pauses the music and the pictures (' + paused.audioSeconds.toFixed(2) + ' s, ' + paused.frames + ' frames)');
    await shot('paused');
    const m = /^frame (\d+) sha256 ([0-9a-f]{64})$/.exec(await sha());
    check(m && +m[1] === s.frames - 1, 'paused: "' + (m ? m[0] : await sha()) + '" after ' +
      s.frames + ' frames');
    if (m) {
      const want = await nativeFrame(o, +m[1]);
      if (want !== null)
        check(m[2] === want, 'the paused frame is the native frame ' + m[1] + (m[2] === want ? '' : ' (' + want + ')'));
    }
    await key('Space', ' ', 32);
    s = await until('the show to go on', (s) => s.state === 'playing' && s.audioSeconds > paused.audioSeconds + 0.5, 5000);
    check(inStep(s) && (await sha()) === '', 'Space resumes in step with the music (' + s.ticks + ' refreshes for ' +
      (s.audioSeconds * 70).toFixed(0) + ')');

    // A stall of the sound (its service stopped for 1.5 s, as on a busy machine) holds the clock
    // heard at what was handed to the device: the show waits with the music instead of running
    // ahead of it by the stall and the clock then falling back.
    const services = groupProcesses(cdp.pid, /--utility-sub-type=audio\./);
    check(services.length === 1, 'the sound\'s service is a process of its own (' + services.length + ')');
    if (services.length === 1) {
      let ahead = 0, back = 0, last = 0;
      const sample = async () => {
        const t = await stats();
        ahead = Math.max(ahead, t.ticks - t.audioSeconds * 70);
        back = Math.max(back, last - t.audioSeconds);
        last = t.audioSeconds;
      };
      process.kill(services[0], 'SIGSTOP');
      try {
        for (const end = Date.now() + 1500; Date.now() < end; await sleep(20))
          await sample();
      } finally {
        process.kill(services[0], 'SIGCONT');
      }
      for (const end = Date.now() + 1500; Date.now() < end; await sleep(20))
        await sample();
      check(ahead <= 35 && back <= 0.5, 'a stall of the sound keeps the show with the music (at most ' +
        ahead.toFixed(0) + ' refreshes ahead, the clock heard back by ' + back.toFixed(2) + ' s)');
    }

    // The show runs beside the page's thread: a long task there (another script, the browser's
    // own work on a slow machine) holds no frame up; each refresh in it is drawn.
    const early = await stats();
    await evaluate('(() => { const end = performance.now() + 400; while (performance.now() < end); })()');
    await sleep(200);
    const late = await stats();
    const busyTicks = late.ticks - early.ticks, busyFrames = late.frames - early.frames;
    const workers = async () => (await cdp.send('Target.getTargets')).targetInfos.filter((t) => t.type === 'worker').length;
    const playingWorkers = await workers();
    check(busyTicks >= 28 && busyFrames >= busyTicks - 2,
      'a busy page thread holds the show up in no frame (' + busyFrames + ' frames for ' + busyTicks + ' refreshes)');

    // Behind another tab the page draws (almost) nothing, and back in front it is in step at once.
    const {targetId: other} = await cdp.send('Target.createTarget', {url: 'about:blank'});
    await cdp.send('Target.activateTarget', {targetId: other});
    await sleep(300);
    const behind = await stats();
    await sleep(3000);
    const stillBehind = await stats();
    await cdp.send('Target.activateTarget', {targetId: page.targetId});
    await sleep(200);
    const front = await stats();
    await cdp.send('Target.closeTarget', {targetId: other});
    check(stillBehind.frames - behind.frames <= 6 && stillBehind.ticks - behind.ticks >= 150 && inStep(front) &&
      front.frames > stillBehind.frames, 'behind another tab ' + (stillBehind.frames - behind.frames) + ' frames for ' +
      (stillBehind.ticks - behind.ticks) + ' refreshes, then in step (' + front.ticks + ' for ' +
      (front.audioSeconds * 70).toFixed(0) + ')');

    // A click on the picture pauses and resumes.
    await click();
    s = await until('a click to pause', (s) => s.state === 'paused', 3000);
    await click();
    s = await until('a click to resume', (s) => s.state === 'playing', 3000);
    check(s.state === 'playing', 'a click on the picture pauses and resumes');

    // F and a double click toggle fullscreen; the double click leaves the show playing.
    await key('KeyF', 'f', 70);
    await sleep(300);
    const full = await evaluate('document.fullscreenElement !== null');
    for (const clickCount of [1, 2])
      for (const type of ['mousePressed', 'mouseReleased'])
        await send('Input.dispatchMouseEvent', {type, x: 200, y: 200, button: 'left', clickCount});
    await sleep(600);
    const windowed = await evaluate('document.fullscreenElement === null');
    check(full && windowed && (await stats()).state === 'playing',
      'F and a double click toggle fullscreen, the show plays on (' + full + ', ' + windowed + ')');

    // Esc while paused ends the show too.
    await key('Space', ' ', 32);
    await until('the pause before the end', (s) => s.state === 'paused', 3000);
    await key('Escape', 'Escape', 27);
    s = await until('the end', (s) => s.state === 'ended', 10000);
    await shot('ended');
    check(s.exitCode === 1, 'Esc ends the show (exit code ' + s.exitCode + ')');
    const text = await evaluate('document.getElementById("console").textContent');
    const shown = await evaluate('!document.getElementById("console").hidden && document.getElementById("screen").hidden');
    check(text.includes(SIGN_OFF) && shown, 'the sign-off line is shown');
    const heard = (await stats()).audioSeconds;
    await sleep(300);
    s = await stats();
    check(s.audioSeconds === heard && s.audioState === 'closed', 'the music stops, its context closed (' + s.audioState + ')');
    const endWorkers = await workers();
    check(playingWorkers === 1 && endWorkers === 0, 'the program\'s worker ends with the show (' + playingWorkers +
      ' while playing, ' + endWorkers + ' after)');
    check(page.errors.length === 0, 'no errors in the console' + (page.errors.length ? ': ' + page.errors.join('; ') : ''));
  });
}

// ---- seeks: index.html?t=SECONDS ----
// Each seek starts after the click, lands in the state a run from the start has there (the
// frame paused right after it is the native frame of that number) and goes on in step with
// the music from that moment.
async function testSeek(o, base) {
  return checks(async (cdp, check) => {
    // Into the first cave (segment 4, which draws over its last frame), the pictures' flares,
    // the second scene (segment 7, the same) and the closing frames.
    for (const seconds of o.seconds.split(',').map(Number)) {
      const page = await openPage(cdp, base + 'index.html?t=' + seconds);
      await page.until('the click to start', (s) => s.state === 'waiting', 60000);
      const t0 = Date.now();
      await page.key('Enter', 'Enter', 13);
      let s = await page.until('the seek', (s) => s.state === 'playing', 30000);
      const took = (Date.now() - t0) / 1000;
      await page.key('Space', ' ', 32);
      await page.until('the pause', (s) => s.state === 'paused', 5000);
      await sleep(300);
      s = await page.stats();
      const text = await page.evaluate('document.getElementById("frame-sha256").textContent');
      const m = /^frame (\d+) sha256 ([0-9a-f]{64})$/.exec(text);
      const want = m ? await nativeFrame(o, +m[1]) : null;
      check(m && s.ticks >= s.seekTicks && s.seekTicks === Math.round(seconds * 70) && (want === null || m[2] === want),
        '?t=' + seconds + ' (' + s.seekTicks + ' ticks, ' + took.toFixed(2) + ' s to the music): "' + text + '"' +
        (m && want !== null && m[2] !== want ? ', native ' + want : ''));
      await page.key('Space', ' ', 32);
      s = await page.until('the show to go on', (s) => s.state === 'playing' && s.audioSeconds > seconds + 1, 10000);
      check(Math.abs(s.ticks - s.audioSeconds * 70) <= 35, '  then in step with the music (' + s.ticks + ' ticks for ' +
        (s.audioSeconds * 70).toFixed(0) + ')');
      await page.send('Page.close');
    }

    // In the page: Right and Left go to the next and previous chapter, Home restarts, a click
    // on the bar seeks; each lands on the native frames.
    const page = await openPage(cdp, base);
    await page.until('the click to start', (s) => s.state === 'waiting', 60000);
    await page.key('Enter', 'Enter', 13);
    let s = await page.until('the show to play', (s) => s.state === 'playing' && s.chapters, 10000);
    const chapters = s.chapters;
    for (let i = 0; i < 30 && !(await page.evaluate('document.querySelectorAll("#bar button").length === 11 &&' +
      ' !document.getElementById("bar").hidden')); ++i)
      await sleep(100);
    check(chapters.length === 11 && await page.evaluate('[...document.querySelectorAll("#bar button")].every((b) =>' +
      ' /^chapter \\d+: ./.test(b.getAttribute("aria-label")))') && await page.evaluate('!document.getElementById("bar").hidden'),
    'the bar shows 11 labelled chapters (' + chapters.join(' ') + ')');
    const landed = async (what, wantFrom, stayPaused = false) => {
      const seeks = (await page.stats()).seeks;
      const s1 = await page.until(what, (s) => s.state === 'playing' && s.seeks === seeks && s.ticks >= s.seekTicks, 30000);
      await page.key('Space', ' ', 32);
      await page.until('the pause', (s) => s.state === 'paused', 5000);
      await sleep(300);
      const text = await page.evaluate('document.getElementById("frame-sha256").textContent');
      const m = /^frame (\d+) sha256 ([0-9a-f]{64})$/.exec(text);
      const want = m ? await nativeFrame(o, +m[1]) : null;
      check(m && s1.seekTicks === wantFrom && (want === null || m[2] === want), what + ': seek to ' + s1.seekTicks +
        ' (want ' + wantFrom + '), "' + text + '"' + (m && want !== null && m[2] !== want ? ', native ' + want : ''));
      if (stayPaused)
        return;
      await page.key('Space', ' ', 32);
      await page.until('the show to go on', (s) => s.state === 'playing', 5000);
    };
    const step = async (code, keyName, keyCode, what, want, stayPaused = false) => {
      const before = (await page.stats()).seeks;
      await page.key(code, keyName, keyCode);
      await page.until(what + ' to start', (s) => s.seeks === before + 1, 5000);
      await landed(what, want, stayPaused);
    };
    await step('ArrowRight', 'ArrowRight', 39, 'Right', chapters[1]);
    await step('ArrowRight', 'ArrowRight', 39, 'Right again', chapters[2]);
    // Paused at segment 4's start (the check of the frame takes its time), so that Left comes
    // within the two seconds in which it goes to the chapter before.
    await step('ArrowRight', 'ArrowRight', 39, 'Right into segment 4', chapters[3], true);
    await step('ArrowLeft', 'ArrowLeft', 37, 'Left at a chapter\'s start', chapters[2]);
    await step('Home', 'Home', 36, 'Home', 0);
    // A click at the left edge of the seventh chapter's part of the bar.
    const at = await page.evaluate('(() => { const r = document.querySelectorAll("#bar button")[6].getBoundingClientRect();' +
      ' return {x: r.left + 1, y: r.top + r.height / 2}; })()');
    const before = (await page.stats()).seeks;
    for (const type of ['mousePressed', 'mouseReleased'])
      await page.send('Input.dispatchMouseEvent', {type, x: at.x, y: at.y, button: 'left', clickCount: 1});
    await page.until('the click\'s seek to start', (s) => s.seeks === before + 1, 5000);
    s = await page.stats();
    check(s.seekTicks >= chapters[6] && s.seekTicks < chapters[6] + 40, 'a click on the bar seeks into segment 7 (' + s.seekTicks + ')');
    await landed('the click on the bar', s.seekTicks);
    // The chapters are reached with Tab and taken with Enter.
    await page.evaluate('document.querySelectorAll("#bar button")[0].focus()');
    await page.key('Tab', 'Tab', 9);
    const focused = await page.evaluate('document.activeElement.getAttribute("aria-label")');
    check(/^chapter 2: /.test(focused || ''), 'Tab reaches the chapters (' + focused + ')');
    const seeksBefore = (await page.stats()).seeks;
    await page.key('Enter', 'Enter', 13);
    await page.until('Enter\'s seek to start', (s) => s.seeks === seeksBefore + 1, 5000);
    await landed('Enter on the second chapter', chapters[1]);
    // Three quick presses of Right go three chapters on, each from the seek before; the runs
    // they replaced leave no canvas behind.
    const seeksThen = (await page.stats()).seeks;
    for (let i = 0; i < 3; ++i)
      await page.key('ArrowRight', 'ArrowRight', 39);
    await page.until('three seeks to start', (s) => s.seeks === seeksThen + 3, 5000);
    const canvases = await page.evaluate('document.querySelectorAll("canvas").length');
    await landed('three quick presses of Right', chapters[4]);
    const left = await page.evaluate('document.querySelectorAll("canvas").length + " " + (document.getElementById("screen") !== null)');
    check(canvases <= 2 && left === '1 true', 'the canvases: ' + canvases + ' while seeking, then ' + left);
    check(page.errors.length === 0, 'no errors in the console' + (page.errors.length ? ': ' + page.errors.join('; ') : ''));
  });
}

// ---- the page when something is missing, and the end of the show ----
// A copy of the page without one file (and its encoded copies), or with other bytes in its
// place, served on its own.
function pageWithout(page, name, instead) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-page-'));
  fs.cpSync(page, dir, {recursive: true});
  for (const suffix of ['', '.gz', '.br'])
    fs.rmSync(path.join(dir, name + suffix), {force: true});
  if (instead !== undefined)
    fs.writeFileSync(path.join(dir, name), instead);
  return dir;
}

async function testLoading(o, base) {
  const shownLine = async (page) => {
    for (const end = Date.now() + 30000; Date.now() < end; await sleep(200)) {
      const t = await page.evaluate('(() => { const c = document.getElementById("console");' +
        ' return c && !c.hidden ? c.textContent : ""; })()');
      if (t)
        return t;
    }
    return '(nothing shown)';
  };
  return checks(async (cdp, check) => {
    // Each file the page needs, missing: one line on the page naming it.
    const cases = [
      ['retrace.wasm', 'the page cannot load retrace.wasm'], ['retrace.js', 'the page cannot load retrace.js'],
      ['page.js', 'the page cannot load page.js'], ['program.js', 'the page cannot load program.js'],
      ['data/files.json', 'data/files.json: 404'],
      ['data/ilvano.dat', 'data/ilvano.dat: 404'], ['music.opus', 'music.opus: 404'],
      // A server that answers every name with a page of its own.
      ['data/files.json', 'data/files.json is not the page\'s list of files', '<!doctype html><p>not here</p>'],
    ];
    for (const [name, want, instead] of cases) {
      const dir = pageWithout(o.page, name, instead);
      const server = await new Promise((resolve) => serve(dir, 0, resolve));
      try {
        const page = await openPage(cdp, 'http://127.0.0.1:' + server.address().port + '/');
        const line = (await shownLine(page)).trim();
        check(line.startsWith('retrace: ') && line.includes(want) && !line.includes('\n'),
          (instead === undefined ? 'without ' : 'another ') + name + ': "' + line + '"');
      } finally {
        server.close();
        fs.rmSync(dir, {recursive: true, force: true});
      }
    }
    const fromFile = await openPage(cdp, 'file://' + path.resolve(o.page) + '/index.html');
    const line = (await shownLine(fromFile)).trim();
    check(line.startsWith('retrace: ') && line.includes('it needs a web server, e.g. ./play --web'),
      'from file://: "' + line + '"');

    // A browser without OffscreenCanvas (the program's worker paints through it): said.
    const older = await openPage(cdp, base, 'delete HTMLCanvasElement.prototype.transferControlToOffscreen;');
    const olderLine = (await shownLine(older)).trim();
    check(olderLine.startsWith('retrace: this browser cannot run the show: it has no OffscreenCanvas') &&
      !olderLine.includes('\n'), 'a browser without OffscreenCanvas: "' + olderLine + '"');

    // A time that is not a number of seconds: said, nothing run.
    const badTime = await openPage(cdp, base + 'index.html?t=1e3');
    const said = (await shownLine(badTime)).trim();
    check(said === 'retrace: t "1e3" is not a time (index.html?t=SECONDS takes seconds from the start, e.g. 12.5)' &&
      (await badTime.stats()).frames === 0, 'index.html?t=1e3: "' + said + '"');

    // Past the end: the number as asked, and the page in its end state.
    const big = '99999999999999999999';
    const end = await openPage(cdp, base + 'index.html?frame=' + big);
    const s = await end.until('the end of the show', (s) => s.state === 'ended', 120000);
    const text = await end.evaluate('document.getElementById("frame-sha256").textContent');
    check(new RegExp('^frame ' + big + ' is past the end of the show \\(\\d+ frames\\)$').test(text) &&
      s.exitCode === 0 && s.audioState === 'none', 'index.html?frame=' + big + ': "' + text + '", ' + s.state +
      ', exit code ' + s.exitCode);
    check(end.errors.length === 0, 'no errors in the console at the end' + (end.errors.length ? ': ' + end.errors.join('; ') : ''));
  });
}

// The processes of Chromium's process group whose command line matches.
function groupProcesses(group, pattern) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8');
      if (+stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2] === group &&
          pattern.test(fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8')))
        found.push(+pid);
    } catch (e) { /* gone meanwhile */ }
  }
  return found;
}

// ---- figures ----
// The CPU seconds (user and system) of Chromium's processes, all and its renderers, from /proc.
function groupCpuSeconds(group) {
  const tick = 100;  // USER_HZ
  const total = {all: 0, renderer: 0};
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (+fields[2] !== group)  // the process group
        continue;
      const seconds = (+fields[11] + +fields[12]) / tick;
      total.all += seconds;
      if (fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8').includes('--type=renderer'))
        total.renderer += seconds;
    } catch (e) { /* gone meanwhile */ }
  }
  return total;
}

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
  const timed = async (frame) => {
    const t0 = Date.now();
    const answer = await pageFrame(base, frame);
    return {seconds: (Date.now() - t0) / 1000, answer};
  };
  const start = await timed(0);  // Chromium's start and the page's load
  const whole = await timed(last);
  const show = (last + 1) / 70;
  const run = whole.seconds - start.seconds;
  console.log('deterministic, index.html?frame=' + last + ': ' + whole.seconds.toFixed(2) + ' s wall for ' +
    show.toFixed(1) + ' s of show (' + (show / whole.seconds).toFixed(1) + ' x real time), ' + whole.answer);
  console.log('  less index.html?frame=0 (' + start.seconds.toFixed(2) + ' s): ' + run.toFixed(2) + ' s for the show');
  if (o.native && o.data) {
    // The native headless show, as "echo 2 | RETRACE_PLATFORM=headless retrace" in the data set.
    const t0 = Date.now();
    execFileSync(path.resolve(o.native), [], {cwd: o.data, input: '2\n', stdio: ['pipe', 'ignore', 'ignore'],
      env: Object.assign({}, process.env, {RETRACE_PLATFORM: 'headless'})});
    const native = (Date.now() - t0) / 1000;
    console.log('  native headless show: ' + native.toFixed(2) + ' s; the page ' + (run / native).toFixed(2) + ' times it');
  }

  const cdp = devtools();
  try {
    const page = await openPage(cdp, base);
    await page.until('the click to start', (s) => s.state === 'waiting', 60000);
    const idle = async (what) => {
      const a = groupCpuSeconds(cdp.pid);
      await sleep(5000);
      const b = groupCpuSeconds(cdp.pid);
      console.log('  CPU a second ' + what + ': ' + ((b.all - a.all) / 5).toFixed(3) + ' s over Chromium\'s processes, renderer ' +
        ((b.renderer - a.renderer) / 5).toFixed(3) + ' s');
    };
    await idle('at "click to start"');
    await page.click();
    const wanted = Number(o.seconds || 20);
    await page.until('the show to play', (s) => s.state === 'playing', 10000);
    const cpu0 = groupCpuSeconds(cdp.pid), heard0 = (await page.stats()).audioSeconds;
    const s = await page.until(wanted + ' s of music', (s) => s.audioSeconds >= wanted, (wanted + 30) * 1000);
    const cpu1 = groupCpuSeconds(cdp.pid);
    console.log('normal mode, ' + s.audioSeconds.toFixed(1) + ' s: ' + s.frames + ' frames for ' + s.ticks +
      ' refreshes (the first frame comes before the first refresh)');
    const per = (a, b) => ((b - a) / (s.audioSeconds - heard0)).toFixed(3);
    console.log('  CPU a second of show: ' + per(cpu0.all, cpu1.all) + ' s over Chromium\'s processes, renderer ' +
      per(cpu0.renderer, cpu1.renderer) + ' s');
    await page.key('Escape', 'Escape', 27);
    const ended = await page.until('the end', (s) => s.state === 'ended', 10000);
    await sleep(500);
    await idle('after the end');
    // What Chromium itself takes here to show any 60 Hz picture of this size the way the page
    // does (a worker putting 320 x 200 pixels on its canvas each display frame, scaled as the
    // page scales it), with no program and no sound: the floor under the figure above, which
    // moves with the machine's load.
    const bare = fs.mkdtempSync(path.join(os.tmpdir(), 'retrace-bare-'));
    fs.writeFileSync(path.join(bare, 'index.html'), '<!doctype html><style>html, body { margin: 0; height: 100%;' +
      ' background: #000; overflow: hidden; } canvas { position: fixed; left: 50%; top: 50%; transform: translate(-50%, -50%);' +
      ' width: min(100vw, calc(100vh * 4 / 3)); height: min(100vh, calc(100vw * 3 / 4)); image-rendering: pixelated; }' +
      '</style><canvas width="320" height="200"></canvas><script>const c = document.querySelector("canvas").' +
      'transferControlToOffscreen(); new Worker("w.js").postMessage(c, [c]);</script>');
    fs.writeFileSync(path.join(bare, 'w.js'), 'onmessage = (e) => { const g = e.data.getContext("2d", {alpha: false});' +
      ' const image = new ImageData(320, 200), p = new Uint32Array(image.data.buffer); let f = 0;' +
      ' const frame = () => { p.fill(0xff000000 | f++ * 2654435761); g.putImageData(image, 0, 0); requestAnimationFrame(frame); };' +
      ' requestAnimationFrame(frame); };');
    const bareServer = await new Promise((resolve) => serve(bare, 0, resolve));
    await page.send('Page.close');
    try {
      const barePage = await openPage(cdp, 'http://127.0.0.1:' + bareServer.address().port + '/');
      await sleep(1000);
      await idle('for a bare 60 Hz picture from a worker');
      await barePage.send('Page.close');
    } finally {
      bareServer.close();
      fs.rmSync(bare, {recursive: true, force: true});
    }
    for (const g of ended.segments)
      console.log('  segment ' + g.segment + ': ' + g.frames + ' frames, counter ' + g.first + '..' + g.last +
        (g.frames === g.last - g.first + 1 ? ', every refresh shown' : ', ' + (g.last - g.first + 1 - g.frames) +
          ' refreshes without a frame of their own'));
    if (o.throttle) {
      const slow = await openPage(cdp, base);
      await slow.until('the click to start', (s) => s.state === 'waiting', 60000);
      await slow.send('Emulation.setCPUThrottlingRate', {rate: Number(o.throttle)});
      await slow.click();
      const t = await slow.until('segments 1 to 4', (s) => s.segments.length >= 4, 240000);
      // (DevTools slows the page's thread alone: the show's worker runs at full speed.)
      console.log('normal mode, the CPU throttled ' + o.throttle + ' times (the page\'s thread):');
      for (const g of t.segments.slice(0, 4))
        console.log('  segment ' + g.segment + ': ' + g.frames + ' frames of ' + (g.last - g.first + 1) + ' refreshes');
    }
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
    const modes = {frames: testFrames, normal: testNormal, loading: testLoading, seek: testSeek, figures: figures};
    if (!modes[o.mode])
      throw new Error('unknown mode ' + o.mode + ' (frames, normal, loading, figures)');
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
