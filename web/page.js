// The page around the show: it fetches the data set, the program and the music, plays the
// pre-rendered music through Web Audio, shows the frames at the largest 4:3 size that fits, and
// keeps the counters the browser tests read (Module.retrace.stats()). The program itself runs
// in program.js: in normal mode in a worker that paints the canvas on its own, the page passing
// it the clock heard, the keys and the pauses; in the deterministic mode, index.html?frame=N (a
// virtual clock, no sound, frame N's SHA-256), in the page.
'use strict';

(function () {
  const RATE = 44100;  // sample frames a second of the recording and of its marks
  const REFRESH = 70;  // the show's clock ticks a second
  const DOUBLE_CLICK_MS = 300;  // a click on the picture waits this long for a second one
  const params = new URLSearchParams(location.search);
  const frameParam = params.get('frame');
  const deterministic = frameParam !== null && /^[0-9]+$/.test(frameParam);
  // A frame asked for by something that is not a whole number is a mistake in the address,
  // not a wish for the normal page: the page says so and runs nothing.
  const badFrame = frameParam !== null && !deterministic;
  // index.html?t=SECONDS starts the show there after the click: the ticks up to that moment
  // run first as the deterministic mode runs them (the show's state there is the one a run
  // from the start has), then the music starts from that moment. In deterministic mode the
  // show runs from the start anyway, so ?t=SECONDS&frame=N is ?frame=N.
  const seekParam = params.get('t');
  const badSeek = seekParam !== null && !/^[0-9]+(\.[0-9]*)?$/.test(seekParam);
  let seekTicks = deterministic || badSeek || seekParam === null ? 0 : Math.round(Number(seekParam) * REFRESH);

  const stage = document.getElementById('stage');
  let canvas = document.getElementById('screen');  // the picture the program paints
  const startNote = document.getElementById('start');
  const notice = document.getElementById('notice');
  const consoleText = document.getElementById('console');
  const shaText = document.getElementById('frame-sha256');

  const stats = {
    mode: deterministic ? 'frame' : 'normal',
    state: 'loading',      // loading, waiting (for the click), seeking, playing, paused, ended; failed
    seekTicks: seekTicks,  // the ticks index.html?t=SECONDS runs through before the music
    seeks: 0,
    frames: 0,             // frames of the show presented
    ticks: 0,              // refreshes of the clock
    segment: 0,
    segments: [],          // the timeline's own count: {segment, frames, first, last}
    exitCode: null,
    audioSeconds: 0,
    audioState: 'none',    // the AudioContext's: none (not made yet), running, suspended, closed
  };
  const statsNow = () => { musicSeconds(); setAudioState(); return stats; };
  // The runtime's own Module replaces this one where the program runs in the page.
  window.Module = {retrace: {stats: statsNow}};

  // ---- text: the program's output, shown whenever no picture is ----
  // The program clears its terminal on the way to text mode ("ESC [ H ESC [ 2 J"): so does
  // the page's.
  function print(line) {
    const clear = line.lastIndexOf('\x1b[2J');
    if (clear >= 0) {
      consoleText.textContent = '';
      line = line.slice(clear + 4);
    }
    consoleText.textContent += line.replace(/\x1b\[[0-9;]*[A-Za-z]/g, '') + '\n';
  }
  // The picture: the program's canvas takes the place of the one before it (a seek's program
  // paints a canvas of its own), and of the text.
  function pictureMode() {
    for (const c of stage.querySelectorAll('canvas'))
      if (c !== canvas)
        c.remove();
    canvas.id = 'screen';
    canvas.hidden = false;
    consoleText.hidden = true;
  }
  function textMode() {
    canvas.hidden = true;
    consoleText.hidden = false;
  }

  function toggleFullscreen() {
    if (document.fullscreenElement)
      document.exitFullscreen();
    else if (document.documentElement.requestFullscreen)
      document.documentElement.requestFullscreen().catch(() => {});
  }
  // The page's keys come first: until the show plays (and while it is paused) no key reaches
  // the program, so an Esc at the start screen is no Esc of the show's.
  const keysOfTheShow = () => stats.state === 'playing';
  for (const type of ['keydown', 'keyup']) {
    addEventListener(type, (e) => {
      if (type === 'keydown' && !e.repeat) {
        if (stats.state === 'waiting' && startShow && ['Enter', 'NumpadEnter', 'Space'].includes(e.code)) {
          e.preventDefault();
          return startShow();
        }
        if (e.code === 'KeyF')
          toggleFullscreen();
        else if (e.code === 'Space' && (stats.state === 'playing' || stats.state === 'paused')) {
          e.preventDefault();
          return togglePause();
        } else if (['ArrowLeft', 'ArrowRight', 'Home'].includes(e.code) &&
                   ['playing', 'paused', 'ended', 'seeking'].includes(stats.state)) {
          e.preventDefault();
          return e.code === 'Home' ? seekTo(0) : nextChapter(e.code === 'ArrowRight' ? 1 : -1);
        } else if (e.code === 'Escape' && stats.state === 'paused') {
          unpause();  // and the show reads its Esc
        }
      }
      // Tab moves the focus through the page's controls, and Enter on one of them is the
      // control's: neither is the show's.
      const onControl = document.activeElement && document.activeElement.tagName === 'BUTTON';
      if (keysOfTheShow() && !e.repeat && e.code !== 'Tab' && !(onControl && (e.code === 'Enter' || e.code === 'NumpadEnter')))
        toProgram({type: 'key', code: e.code, down: type === 'keydown'});
    }, true);
  }
  // A click on the picture pauses or resumes once it is clear that no second click follows:
  // a double click only toggles fullscreen.
  let clickTimer = null;
  stage.addEventListener('click', (e) => {
    if (e.target.tagName !== 'CANVAS' || e.detail > 1 || (stats.state !== 'playing' && stats.state !== 'paused'))
      return;
    clearTimeout(clickTimer);
    clickTimer = setTimeout(togglePause, DOUBLE_CLICK_MS);
  });
  addEventListener('dblclick', () => {
    clearTimeout(clickTimer);
    toggleFullscreen();
  });
  // Esc and the end, where the program runs in the page: it leaves through exit(), which the
  // runtime throws as an ExitStatus inside the promise the program waited in; that is the
  // end, not an error.
  addEventListener('unhandledrejection', (e) => {
    if (e.reason && e.reason.name === 'ExitStatus')
      e.preventDefault();
  });

  // ---- a page that cannot load: one line that says which file ----
  const hint = () => location.protocol === 'file:' ? '; it needs a web server, e.g. ./play --web' : '';
  function failed(text) {
    if (stats.state === 'failed')
      return;
    stats.state = 'failed';
    startNote.hidden = true;
    notice.hidden = true;
    textMode();
    consoleText.textContent = 'retrace: ' + text + hint();
    stopProgram();
    musicEnd();
  }
  window.retraceLoadFailed = (name) => failed('the page cannot load ' + name);

  // ---- the music: the recording, its marks and the clock heard ----
  let audio = null;        // AudioContext (normal mode)
  let recording = null;    // AudioBuffer
  let source = null;
  let startedAt = 0;       // audio context time of the recording's first sample
  let marks = {positions: new Float64Array(0), instruments: new Int32Array(0)};

  function parseMarks(text) {
    const positions = [];
    const instruments = [];
    for (const line of text.split('\n')) {
      const m = /^(\d+) (-?\d+)$/.exec(line.trim());
      if (m) {
        positions.push(+m[1]);
        instruments.push(+m[2]);
      }
    }
    marks = {positions: Float64Array.from(positions), instruments: Int32Array.from(instruments)};
  }

  let endedAt = null;      // seconds heard when the music was stopped
  let pausedAt = null;     // seconds heard when the show was paused
  function musicSeconds() {
    if (stats.state === 'seeking') {
      stats.audioSeconds = stats.ticks / REFRESH;
      return stats.audioSeconds;
    }
    if (!source)
      return 0;
    if (endedAt !== null)
      return endedAt;
    if (pausedAt !== null)
      return pausedAt;
    // The sample the device plays now: its last timestamp moved on by the time since, but never
    // past what the context has handed to the device (currentTime). When the sound stalls (a
    // busy machine), the timestamp stands still while the time since grows; unbounded, the
    // clock ran ahead of the music by the stall, and so did the show, until the music caught up.
    let now = audio.currentTime;
    if (audio.getOutputTimestamp) {
      const ts = audio.getOutputTimestamp();
      if (ts.contextTime > 0)
        now = Math.min(now, ts.contextTime + Math.max(0, performance.now() - ts.performanceTime) / 1000);
    }
    const heard = Math.max(0, now - startedAt);
    stats.audioSeconds = heard;
    return heard;
  }
  // The page's word on the clock heard, for the program: where it stands, and how far the
  // sound handed to the device reaches (the program moves the clock on by the time since).
  function clockWord() {
    const heard = musicSeconds();
    const running = source !== null && stats.state === 'playing' && endedAt === null && pausedAt === null;
    return {type: 'clock', started: source !== null, running, heard,
      limit: running ? audio.currentTime - startedAt : heard, at: performance.timeOrigin + performance.now()};
  }

  // The recording from `offset` seconds on; the clock heard counts from its start.
  let audioReady = null;
  function startMusic(offset) {
    const run = generation;
    return audioReady.then(() => {
      if (run !== generation || stats.state === 'failed')
        return;
      setAudioState();
      source = audio.createBufferSource();
      source.buffer = recording;
      source.connect(audio.destination);
      const when = audio.currentTime + 0.05;
      startedAt = when - offset;
      source.start(when, offset);
      stats.state = 'playing';
      toProgram(clockWord());
    });
  }

  let startShow = null;     // starts the show while the start screen waits (Enter, Space)
  function setAudioState() {
    stats.audioState = audio ? audio.state : 'none';
  }
  // For playback rather than for interaction: the device takes longer blocks and the sound is
  // woken less often; the pictures follow the music heard (the output's timestamp), so they
  // keep in step with it all the same.
  function makeAudio() {
    audio = new (window.AudioContext || window.webkitAudioContext)({sampleRate: RATE, latencyHint: 'playback'});
    audio.onstatechange = setAudioState;
  }

  // The start screen, while the first run waits: a click anywhere, or Enter or Space (the
  // start is a button). Keys pressed before it are no keys of the show's.
  function startScreen() {
    stats.state = 'waiting';
    startNote.hidden = false;
    notice.hidden = false;
    startNote.focus({preventScroll: true});
    const start = () => {
      if (startShow === null)
        return;
      startShow = null;
      removeEventListener('click', start);
      startNote.hidden = true;
      notice.hidden = true;
      // The sound's context is made by the visitor's gesture and lives while the show does.
      makeAudio();
      audioReady = audio.resume();
      if (seekTicks > 0)
        stats.state = 'seeking';
      else
        startMusic(0);
      toProgram({type: 'begin'});
    };
    startShow = start;
    addEventListener('click', start);
  }

  // Pause and resume: the music's context is suspended with the pictures, so the clock heard
  // stops where it is and goes on from the same sample.
  function pause() {
    if (stats.state !== 'playing')
      return;
    pausedAt = musicSeconds();
    stats.state = 'paused';
    toProgram(clockWord());
    toProgram({type: 'pause'});
    audio.suspend().then(setAudioState);
  }
  function unpause() {
    if (stats.state !== 'paused')
      return;
    stats.state = 'playing';
    shaText.textContent = '';
    const run = generation;
    audio.resume().then(() => {
      setAudioState();
      if (run !== generation || stats.state !== 'playing')
        return;
      // The context's time stood still while suspended; the clock heard goes on from there.
      pausedAt = null;
      toProgram(clockWord());
      toProgram({type: 'resume'});
    });
  }
  function togglePause() {
    if (stats.state === 'playing')
      pause();
    else if (stats.state === 'paused')
      unpause();
  }

  function musicEnd() {
    if (source && endedAt === null) {
      endedAt = musicSeconds();
      source.stop();
      source.disconnect();
    }
    // Nothing of the sound is left running after the show.
    if (audio && audio.state !== 'closed')
      audio.close().then(setAudioState, setAudioState);
  }

  // ---- deterministic mode's answer ----
  function reportFrame(hex) {
    shaText.textContent = hex;
    document.title = hex;
    stats.state = 'ended';
  }
  function reportBadFrame() {
    const text = 'frame "' + frameParam + '" is not a frame number (index.html?frame=N takes ' +
      'N = 0, 1, 2, ...)';
    shaText.textContent = text;
    document.title = text;
    print('retrace: ' + text);
    stats.state = 'failed';
  }
  function reportPastEnd(frames) {
    // The number as the address has it (one past what 32 bits hold is past the end too).
    const text = 'frame ' + frameParam.replace(/^0+(?=.)/, '') + ' is past the end of the show (' +
      frames + ' frames)';
    shaText.textContent = text;
    document.title = text;
  }

  // ---- the program: its messages ----
  function fromProgram(m) {
    switch (m.type) {
    case 'stats': {
      // The bar moves once a second of show (5 pixels of an 800-pixel bar): each move is a
      // frame of the page's own for the browser to lay out and composite.
      const bar = Math.floor(stats.frames / REFRESH) !== Math.floor(m.frames / REFRESH);
      stats.frames = m.frames;
      stats.ticks = m.ticks;
      stats.segment = m.segment;
      if (bar)
        updateBar();
      if (source !== null)
        toProgram(clockWord());
      break;
    }
    case 'segment': stats.segments.push(m.segment); break;
    case 'print': print(m.line); break;
    case 'picture': pictureMode(); break;
    case 'text': textMode(); break;
    case 'waiting': startScreen(); break;
    case 'music': startMusic(m.offset); break;
    case 'musicEnd': musicEnd(); break;
    case 'paused':
      if (stats.state === 'paused')
        shaText.textContent = m.text;
      break;
    case 'frame': reportFrame(m.hex); break;
    case 'pastEnd': reportPastEnd(m.frames); break;
    case 'failed': failed(m.text); break;
    case 'exit':
      stats.exitCode = m.code;
      if (stats.state !== 'failed')
        stats.state = 'ended';
      musicEnd();
      // Nothing of the program is left running after the show either (its worker and memory);
      // a seek starts another.
      stopProgram();
      break;
    }
  }

  // ---- loading: the data set, the marks, the music and the program ----
  async function fetchBytes(name) {
    let response;
    try {
      response = await fetch(name);
    } catch (e) {
      throw new Error(name + ': ' + e.message);
    }
    if (!response.ok)
      throw new Error(name + ': ' + response.status + ' ' + response.statusText);
    return new Uint8Array(await response.arrayBuffer());
  }

  let dataFiles = [];      // the data set, kept for each run of the program: a seek starts it afresh
  async function loadFiles() {
    const listingBytes = await fetchBytes('data/files.json');
    let listing;
    try {
      listing = JSON.parse(new TextDecoder().decode(listingBytes));
      if (!Array.isArray(listing.files) || typeof listing.music !== 'string' || typeof listing.marks !== 'string')
        throw new Error('no list of files');
    } catch (e) {
      throw new Error('data/files.json is not the page\'s list of files (' + e.message + ')');
    }
    dataFiles = await Promise.all(listing.files.map(async (name) => [name, await fetchBytes('data/' + name)]));
    parseMarks(new TextDecoder().decode(await fetchBytes(listing.marks)));
    if (!deterministic) {
      // Decoded without a context that plays: the one that does is made at the click.
      const bytes = await fetchBytes(listing.music);
      const decoder = new OfflineAudioContext(2, 1, RATE);
      try {
        recording = await decoder.decodeAudioData(bytes.buffer);
      } catch (e) {
        throw new Error(listing.music + ': cannot be decoded (' + (e && e.message) + ')');
      }
    }
  }
  let compiled = null;     // the program, compiled once for every run
  async function loadProgram() {
    try {
      compiled = await WebAssembly.compile(await fetchBytes('retrace.wasm'));
    } catch (e) {
      e.program = true;
      throw e;
    }
  }

  let program = null;      // the program's run: its worker, or the page's own in deterministic mode
  let generation = 0;      // the run of the program; what an earlier one asked for is not done
  function toProgram(m) {
    if (program)
      program.post(m);
  }
  function stopProgram() {
    if (program && program.worker)
      program.worker.terminate();
    program = null;
  }
  // A run of the program from the start (`begun`: the visitor's gesture has been given).
  function startProgram(begun) {
    const init = {type: 'start', frame: deterministic ? Math.min(+frameParam, 0x7fffffff) : -1, deterministic,
      seekTicks, begun, files: dataFiles, marks, chapters, wasm: compiled, hidden: document.hidden};
    const run = generation;
    if (deterministic) {
      if (typeof retraceProgram === 'undefined')
        return failed('the page cannot load program.js');
      // In the page: the browser's virtual time waits for this thread only.
      const receive = retraceProgram.start(Object.assign(init, {canvas, stats: statsNow}),
        (m) => run === generation && fromProgram(m));
      program = {post: receive};
      return;
    }
    if (typeof Worker !== 'function' || !canvas.transferControlToOffscreen)
      return failed('this browser cannot run the show: it has no OffscreenCanvas for the program\'s worker ' +
        '(Chromium 69, Firefox 105 and Safari 16.4 on have it)');
    // A canvas hands its drawing to one worker only: a later run paints a canvas of its own,
    // shown (in the place of the one before) from its first picture on.
    if (canvas.dataset.given) {
      const next = document.createElement('canvas');
      for (const name of ['width', 'height', 'role', 'aria-label'])
        next.setAttribute(name, canvas.getAttribute(name));
      next.hidden = true;
      canvas.after(next);
      // The picture shown stays until the new run's first; a canvas that shows nothing (a run
      // that went before its first picture, quick seeks one after another) goes now.
      for (const c of stage.querySelectorAll('canvas'))
        if (c !== next && c.hidden)
          c.remove();
      if (!document.getElementById('screen'))
        next.id = 'screen';
      canvas = next;
    }
    canvas.dataset.given = '1';
    const offscreen = canvas.transferControlToOffscreen();
    const worker = new Worker('program.js');
    let ready = false;
    worker.onmessage = (e) => {
      if (run !== generation)
        return;
      if (e.data.type === 'ready') {
        ready = true;
        return worker.postMessage(Object.assign(init, {canvas: offscreen}), [offscreen]);
      }
      fromProgram(e.data);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      if (run === generation)
        failed(ready ? 'the program stopped (' + (e.message || 'an error in its worker') + ')' : 'the page cannot load program.js');
    };
    program = {worker, post: (m) => worker.postMessage(m)};
  }

  function begin() {
    if (badFrame)
      return reportBadFrame();
    if (badSeek)
      return failed('t "' + seekParam + '" is not a time (index.html?t=SECONDS takes seconds from the start, e.g. 12.5)');
    Promise.all([loadFiles(), loadProgram()]).then(() => {
      startProgram(false);
    }, (e) => failed(e.program ? 'the page cannot load retrace.wasm (' + e.message + ')'
      : 'the page cannot load its files (' + e.message + ')'));
  }

  // ---- seeks and chapters ----
  // A seek starts the program afresh (the show's state at a moment depends on all that ran
  // before it) and runs the ticks up to the moment as a seek from the address does. The
  // chapters are the show's segments, their first frames as the build counted them.
  const NAMES = ['flares over the first picture', 'the cave', 'the tunnel', 'the cave continued',
    'flares over the second picture', 'the tunnel with the credits', 'the cave with the music\'s pushes',
    'pallot', 'pallot under the third picture', 'pallot under the fourth picture', 'the closing flares'];
  let chapters = [];       // {segment, frame, name}
  let updateBar = () => {};
  const bar = document.getElementById('bar');
  const progress = document.getElementById('progress');

  function seekTo(ticks) {
    // (Only a run of normal mode that has loaded and started is in one of these states.)
    if (deterministic || !['playing', 'paused', 'ended', 'seeking'].includes(stats.state))
      return;
    generation += 1;
    // The old run goes, and its music with it.
    stopProgram();
    if (source) {
      source.stop();
      source.disconnect();
      source = null;
    }
    // Called from the visitor's key or click: a context closed at the end may be made again.
    if (!audio || audio.state === 'closed')
      makeAudio();
    audioReady = audio.resume();
    endedAt = null;
    pausedAt = null;
    shaText.textContent = '';
    seekTicks = Math.max(0, Math.round(ticks));
    // Seeking until the music starts (at once for the start of the show).
    Object.assign(stats, {state: 'seeking', frames: 0, ticks: 0, segment: 0,
      segments: [], exitCode: null, audioSeconds: seekTicks / REFRESH, seekTicks: seekTicks, seeks: stats.seeks + 1});
    startProgram(true);
    updateBar();
  }

  // The chapter the show is in, by the ticks run (one a frame when every refresh is shown).
  function chapterAt(ticks) {
    let k = 0;
    while (k + 1 < chapters.length && chapters[k + 1].frame <= ticks)
      ++k;
    return k;
  }
  function nextChapter(step) {
    if (!chapters.length)
      return;
    // Where the show is, or is on its way to: quick presses go on from the seek before.
    const now = stats.state === 'seeking' ? Math.max(stats.ticks, seekTicks) : stats.ticks;
    let k = chapterAt(now);
    // Left in the first two seconds of a chapter goes to the one before it, else to its start.
    if (step < 0 && now - chapters[k].frame < 2 * REFRESH)
      k -= 1;
    else if (step > 0)
      k += 1;
    if (k >= 0 && k < chapters.length)
      seekTo(chapters[k].frame);
  }

  function showBar() {
    if (!chapters.length || deterministic)
      return;
    const total = recording ? recording.duration * REFRESH : chapters[chapters.length - 1].frame + 1;
    for (let k = 0; k < chapters.length; ++k) {
      const c = chapters[k];
      const end = k + 1 < chapters.length ? chapters[k + 1].frame : total;
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'chapter';
      b.style.flexGrow = String(Math.max(1, end - c.frame));
      b.title = (k + 1) + '. ' + c.name;
      b.setAttribute('aria-label', 'chapter ' + (k + 1) + ': ' + c.name);
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        // Where in the chapter the click fell.
        const r = b.getBoundingClientRect();
        seekTo(c.frame + Math.floor((end - c.frame) * Math.max(0, Math.min(1, (e.clientX - r.left) / r.width))));
      });
      bar.appendChild(b);
    }
    // Kept up by the frames shown (once a second), not by a loop of its own.
    updateBar = () => {
      if (stats.state === 'waiting' || stats.state === 'loading' || stats.state === 'failed')
        return;
      bar.hidden = false;
      const at = stats.state === 'seeking' ? seekTicks : musicSeconds() * REFRESH;
      // A transform moves it without laying the page out again.
      progress.style.transform = 'scaleX(' + Math.min(1, at / total) + ')';
    };
    updateBar();
  }
  if (!deterministic && !badFrame)
    fetch('chapters.json').then((r) => r.ok ? r.json() : []).then((list) => {
      chapters = (Array.isArray(list) ? list : []).map((c, k) => ({segment: c.segment, frame: c.frame,
        name: NAMES[c.segment - 1] || 'segment ' + c.segment}));
      stats.chapters = chapters.map((c) => c.frame);
      toProgram({type: 'chapters', chapters});
      const waitForMusic = () => recording ? showBar() : setTimeout(waitForMusic, 200);
      waitForMusic();
    }, () => {});

  // A hidden page draws no frames (the program's worker is not slowed with it as the page's
  // thread is).
  document.addEventListener('visibilitychange', () => toProgram({type: 'visibility', hidden: document.hidden}));

  // In fullscreen the bar keeps out of the way until the pointer moves.
  let barTimer = null;
  addEventListener('pointermove', () => {
    document.body.classList.add('pointer');
    clearTimeout(barTimer);
    barTimer = setTimeout(() => document.body.classList.remove('pointer'), 2500);
  });

  begin();
})();
