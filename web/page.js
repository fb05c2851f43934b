// The page around the show: it fetches the data set into the program's file system, plays
// the pre-rendered music through Web Audio, shows the frames on the canvas at the largest
// 4:3 size that fits, and keeps the counters the browser tests read (Module.retrace.stats()).
// index.html?frame=N is the deterministic mode: a virtual clock, no sound, frame N's SHA-256.
'use strict';

(function () {
  const RATE = 44100;  // sample frames a second of the recording and of its marks
  const DOUBLE_CLICK_MS = 300;
  const REFRESH = 70;  // the show's clock ticks a second  // a click on the picture waits this long for a second one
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

  const canvas = document.getElementById('screen');
  // Opaque: the compositor need not blend the picture with the page under it.
  const context2d = canvas.getContext('2d', {alpha: false});
  const startNote = document.getElementById('start');
  const notice = document.getElementById('notice');
  const consoleText = document.getElementById('console');
  const shaText = document.getElementById('frame-sha256');

  const stats = {
    mode: deterministic ? 'frame' : 'normal',
    state: 'loading',      // loading, waiting (for the click), seeking, playing, paused, ended; failed
    seekTicks: seekTicks,  // the ticks index.html?t=SECONDS runs through before the music
    frames: 0,             // frames of the show presented
    ticks: 0,              // refreshes of the clock
    segment: 0,
    segments: [],          // the timeline's own count: {segment, frames, first, last}
    exitCode: null,
    audioSeconds: 0,
    audioState: 'none',    // the AudioContext's: none (not made yet), running, suspended, closed
  };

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
  function printErr(line) {
    const m = /^retrace: segment (\d+): (\d+) frames, counter (\d+)\.\.(\d+)$/.exec(line);
    if (m)
      stats.segments.push({segment: +m[1], frames: +m[2], first: +m[3], last: +m[4]});
    console.log(line);
  }

  // ---- the picture ----
  // The picture's size and place are the style sheet's (index.html).
  let image = null;
  let shownImage = null;   // the frame shown (RGBA), for its fingerprint when paused
  let lastFrame = -1;      // its number, from 0 as deterministic mode counts
  // In normal mode the canvas takes the latest frame once a display frame (the show presents
  // at 70 Hz, a display may refresh less often): a frame the display never shows is not drawn.
  let painting = false;
  function paint() {
    painting = false;
    if (image && image.data.length)  // (empty: the program's memory grew meanwhile)
      context2d.putImageData(image, 0, 0);
  }
  function showRgba(rgba, width, height) {
    if (stats.ticks < seekTicks)
      return;  // a seek on its way
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    // The picture as the program left it in its memory, without a copy: the image is made
    // again only when the program's memory has grown (its old buffer is then gone), when a
    // seek started another program or the picture moved.
    if (!image || image.width !== width || image.height !== height || image.data.buffer !== rgba.buffer ||
        image.data.byteOffset !== rgba.byteOffset)
      image = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, width * height * 4), width, height);
    if (deterministic || document.hidden) {
      paint();
    } else if (!painting) {
      painting = true;
      requestAnimationFrame(paint);
    }
    shownImage = image;
    if (stats.frames % 16 === 0)
      updateBar();
    // The timeline counts a frame once it is presented: this one is the next it counts.
    lastFrame = stats.frames;
    // A frame the program finished as the pause came is the one the pause shows.
    if (stats.state === 'paused')
      reportPaused();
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
          e.stopImmediatePropagation();
          return startShow();
        }
        if (e.code === 'KeyF')
          toggleFullscreen();
        else if (e.code === 'Space' && (stats.state === 'playing' || stats.state === 'paused')) {
          e.preventDefault();
          e.stopImmediatePropagation();
          return togglePause();
        } else if (['ArrowLeft', 'ArrowRight', 'Home'].includes(e.code) &&
                   ['playing', 'paused', 'ended', 'seeking'].includes(stats.state)) {
          e.preventDefault();
          e.stopImmediatePropagation();
          return e.code === 'Home' ? seekTo(0) : nextChapter(e.code === 'ArrowRight' ? 1 : -1);
        } else if (e.code === 'Escape' && stats.state === 'paused') {
          unpause();  // and the show reads its Esc
        }
      }
      // Tab moves the focus through the page's controls, and Enter on one of them is the
      // control's: neither is the show's.
      const onControl = document.activeElement && document.activeElement.tagName === 'BUTTON';
      if (!keysOfTheShow() || e.code === 'Tab' || (onControl && (e.code === 'Enter' || e.code === 'NumpadEnter')))
        e.stopImmediatePropagation();
    }, true);
  }
  // A click on the picture pauses or resumes once it is clear that no second click follows:
  // a double click only toggles fullscreen.
  let clickTimer = null;
  canvas.addEventListener('click', (e) => {
    if (e.detail > 1 || (stats.state !== 'playing' && stats.state !== 'paused'))
      return;
    clearTimeout(clickTimer);
    clickTimer = setTimeout(togglePause, DOUBLE_CLICK_MS);
  });
  addEventListener('dblclick', () => {
    clearTimeout(clickTimer);
    toggleFullscreen();
  });
  // Esc and the end: the program leaves through exit(), which the runtime throws as an
  // ExitStatus inside the promise the program waited in; that is the end, not an error.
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
  }
  window.retraceLoadFailed = (name) => failed('the page cannot load ' + name);

  // ---- the music: the recording, its marks and the clock heard ----
  let audio = null;        // AudioContext (normal mode)
  let recording = null;    // AudioBuffer
  let source = null;
  let startedAt = 0;       // audio context time of the recording's first sample
  let markPositions = new Float64Array(0);
  let markInstruments = new Int32Array(0);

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
    markPositions = Float64Array.from(positions);
    markInstruments = Int32Array.from(instruments);
  }

  // The mark in force is the last one at or before the position.
  function instrumentAt(position) {
    let lo = 0, hi = markPositions.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (markPositions[mid] <= position)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo === 0 ? -1 : markInstruments[lo - 1];
  }

  let endedAt = null;      // seconds heard when the music was stopped
  let pausedAt = null;     // seconds heard when the show was paused
  let resumed = null;      // a promise kept when the show goes on again
  let resume = null;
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
  // Sample frames heard; during a seek exactly those of the ticks run (rate / 70 a tick).
  function musicHeard(rate) {
    if (stats.state === 'seeking')
      return Math.floor(stats.ticks * rate / REFRESH);
    return Math.floor(musicSeconds() * rate);
  }

  // The recording from `offset` seconds on; the clock heard counts from its start.
  let audioReady = null;
  function startMusic(offset) {
    return audioReady.then(() => {
      setAudioState();
      source = audio.createBufferSource();
      source.buffer = recording;
      source.connect(audio.destination);
      const when = audio.currentTime + 0.05;
      startedAt = when - offset;
      source.start(when, offset);
      stats.state = 'playing';
    });
  }
  function countTick() {
    stats.ticks += 1;
    if (stats.state === 'seeking' && stats.ticks === seekTicks)
      startMusic(seekTicks / REFRESH);
  }

  let startShow = null;     // starts the show while the start screen waits (Enter, Space)
  function setAudioState() {
    stats.audioState = audio ? audio.state : 'none';
  }

  // The start: a click anywhere, or Enter or Space (the start is a button). Keys pressed
  // before it are no keys of the show's.
  function musicBegin() {
    if (generation > 0) {
      // A run a seek started: the visitor's gesture was given, the sound's context runs.
      if (seekTicks > 0) {
        stats.state = 'seeking';
        return Promise.resolve();
      }
      return startMusic(0);
    }
    stats.state = 'waiting';
    startNote.hidden = false;
    notice.hidden = false;
    startNote.focus({preventScroll: true});
    return new Promise((resolve) => {
      const start = () => {
        if (startShow === null)
          return;
        startShow = null;
        removeEventListener('click', start);
        startNote.hidden = true;
        notice.hidden = true;
        // The sound's context is made by the visitor's gesture and lives while the show does.
        audio = new (window.AudioContext || window.webkitAudioContext)({sampleRate: RATE});
        audio.onstatechange = setAudioState;
        audioReady = audio.resume();
        if (seekTicks > 0) {
          stats.state = 'seeking';
          resolve();
        } else {
          startMusic(0).then(resolve);
        }
      };
      startShow = start;
      addEventListener('click', start);
    });
  }

  // Pause and resume: the music's context is suspended with the pictures, so the clock heard
  // stops where it is and goes on from the same sample.
  function pause() {
    if (stats.state !== 'playing')
      return;
    pausedAt = musicSeconds();
    stats.state = 'paused';
    resumed = new Promise((r) => resume = r);
    audio.suspend().then(setAudioState);
    reportPaused();
  }
  function unpause() {
    if (stats.state !== 'paused')
      return;
    stats.state = 'playing';
    shaText.textContent = '';
    audio.resume().then(() => {
      setAudioState();
      // The context's time stood still while suspended; the clock heard goes on from there.
      pausedAt = null;
      resume();
    });
  }
  function togglePause() {
    if (stats.state === 'playing')
      pause();
    else if (stats.state === 'paused')
      unpause();
  }

  // While paused, the displayed frame's number and the SHA-256 of its RGB bytes, as the
  // deterministic mode writes them.
  async function reportPaused() {
    if (!shownImage || !shownImage.data.length || !(window.crypto && crypto.subtle))
      return;
    const rgba = shownImage.data;
    const rgb = new Uint8Array(rgba.length / 4 * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
      rgb[j] = rgba[i];
      rgb[j + 1] = rgba[i + 1];
      rgb[j + 2] = rgba[i + 2];
    }
    const frame = lastFrame;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rgb));
    const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
    // A frame that came meanwhile has its own report.
    if (stats.state === 'paused' && frame === lastFrame)
      shaText.textContent = 'frame ' + frame + ' sha256 ' + hex;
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

  // The waits of the program; those of a run a seek has replaced never return.
  const never = new Promise(() => {});
  async function sleepUntil(seconds) {
    const run = generation;
    while (stats.state === 'paused' && run === generation)
      await resumed;
    const ms = (seconds - musicSeconds()) * 1000;
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
    return run === generation ? undefined : never;
  }

  const channel = new MessageChannel();
  const yielders = [];
  channel.port1.onmessage = () => {
    const y = yielders.shift();
    if (y.run === generation)
      y.resolve();
  };
  function yieldToPage() {
    return new Promise((resolve) => {
      yielders.push({resolve, run: generation});
      channel.port2.postMessage(0);
    });
  }

  // ---- deterministic mode's answer ----
  function reportFrame(frame, hex) {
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
  function reportPastEnd(frame, frames) {
    // The number as the address has it (one past what 32 bits hold is past the end too).
    const text = 'frame ' + frameParam.replace(/^0+(?=.)/, '') + ' is past the end of the show (' +
      frames + ' frames)';
    shaText.textContent = text;
    document.title = text;
  }

  // ---- loading: the data set into /data, the music and its marks ----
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

  async function load() {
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
    writeDataFiles();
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

  // The data set, kept for each run of the program: a seek starts the program afresh.
  let dataFiles = [];
  function writeDataFiles() {
    Module.FS.mkdir('/data');
    for (const [name, bytes] of dataFiles)
      Module.FS.writeFile('/data/' + name, bytes);
  }

  let loaded = false;
  let compiled = null;     // the program, compiled once for every run
  let generation = 0;      // the run of the program; the waits of an earlier one never return
  const makeModule = () => ({
    print: print,
    printErr: printErr,
    canvas: canvas,
    noInitialRun: badFrame || badSeek,
    preRun: [() => {
      if (badFrame) {
        reportBadFrame();
        return;
      }
      if (badSeek) {
        failed('t "' + seekParam + '" is not a time (index.html?t=SECONDS takes seconds from the start, e.g. 12.5)');
        return;
      }
      // The platform's row (see src/platform/platform.cpp) and the timeline's own count.
      Module.ENV.RETRACE_PLATFORM = deterministic ? 'web-frame' : 'web';
      Module.ENV.RETRACE_TRACE = '1';
      if (loaded)
        return writeDataFiles();
      Module.addRunDependency('retrace-data');
      load().then(() => {
        loaded = true;
        Module.removeRunDependency('retrace-data');
      }, (error) => {
        // The show does not start without its files.
        failed('the page cannot load its files (' + error.message + ')');
      });
    }],
    // The program, fetched by the page so that a failure to fetch it (no server, no file) is
    // said on the page.
    instantiateWasm: (imports, receive) => {
      (compiled ? Promise.resolve(compiled) : fetchBytes('retrace.wasm').then((bytes) => WebAssembly.compile(bytes)))
        .then((module) => {
          compiled = module;
          return WebAssembly.instantiate(module, imports);
        })
        .then((instance) => receive(instance, compiled),
          (e) => failed('the page cannot load retrace.wasm (' + e.message + ')'));
      return {};
    },
    // The program itself cannot be loaded or stops on a fault.
    onAbort: (what) => {
      if (stats.state === 'loading' && !loaded)
        failed('the page cannot load retrace.wasm (' + String(what).replace(/^.*?(RuntimeError|CompileError|TypeError): /, '$1: ').slice(0, 200) + ')');
      else
        failed('the program stopped (' + String(what).slice(0, 200) + ')');
    },
    // Every way out of the program (the normal end, Esc, a failure) comes through here, and
    // so does main's return to the browser each time the program waits (Asyncify unwinds it
    // then, to be rewound later): that one is no end.
    quit: (code, toThrow) => {
      if (typeof Asyncify !== 'undefined' && Asyncify.currData)
        throw toThrow;
      stats.exitCode = code;
      if (stats.state !== 'failed')
        stats.state = 'ended';
      musicEnd();
      throw toThrow;
    },
    retrace: {
      frame: deterministic ? Math.min(+frameParam, 0x7fffffff) : -1,
      showRgba: showRgba,
      textMode: textMode,
      musicReady: () => loaded && (deterministic || recording !== null),
      musicBegin: musicBegin,
      musicEnd: musicEnd,
      musicSeconds: musicSeconds,
      instrumentAt: instrumentAt,
      yieldToPage: yieldToPage,
      sleepUntil: sleepUntil,
      countFrame: (segment) => { stats.frames += 1; stats.segment = segment; },
      countTick: countTick,
      musicHeard: musicHeard,
      seekTicks: () => seekTicks,
      seeking: () => stats.ticks < seekTicks,
      // The segment a seek on its way lands in, by the chapters; -1 while they are not known.
      seekSegment: () => chapters.length ? chapters[chapterAt(seekTicks)].segment : -1,
      reportFrame: reportFrame,
      reportPastEnd: reportPastEnd,
      stats: () => { musicSeconds(); setAudioState(); return stats; },
    },
  });
  window.Module = makeModule();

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
    if (deterministic || !loaded || !recording || !['playing', 'paused', 'ended', 'seeking'].includes(stats.state))
      return;
    generation += 1;
    // The old run's keys go with it; its music stops.
    if (window.JSEvents && JSEvents.removeAllEventListeners)
      JSEvents.removeAllEventListeners();
    if (source) {
      source.stop();
      source.disconnect();
      source = null;
    }
    // Called from the visitor's key or click: a context closed at the end may be made again.
    if (!audio || audio.state === 'closed') {
      audio = new (window.AudioContext || window.webkitAudioContext)({sampleRate: RATE});
      audio.onstatechange = setAudioState;
    }
    audioReady = audio.resume();
    endedAt = null;
    pausedAt = null;
    shaText.textContent = '';
    seekTicks = Math.max(0, Math.round(ticks));
    // Seeking until the music starts (at once for the start of the show).
    Object.assign(stats, {state: 'seeking', frames: 0, ticks: 0, segment: 0,
      segments: [], exitCode: null, audioSeconds: seekTicks / REFRESH, seekTicks: seekTicks, seeks: stats.seeks + 1});
    window.Module = makeModule();
    // The runtime's script runs again for the new program; the globals it declares without a
    // value keep the old run's, and "already run" must not be one of them.
    window.calledRun = undefined;
    window.EXITSTATUS = undefined;
    const script = document.createElement('script');
    script.src = 'retrace.js';
    script.onerror = () => failed('the page cannot load retrace.js');
    document.body.appendChild(script);
    updateBar();
  }
  stats.seeks = 0;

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
    const now = stats.ticks;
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
    // Kept up by the frames shown (a few times a second), not by a loop of its own.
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
      const waitForMusic = () => recording ? showBar() : setTimeout(waitForMusic, 200);
      waitForMusic();
    }, () => {});

  // In fullscreen the bar keeps out of the way until the pointer moves.
  let barTimer = null;
  addEventListener('pointermove', () => {
    document.body.classList.add('pointer');
    clearTimeout(barTimer);
    barTimer = setTimeout(() => document.body.classList.remove('pointer'), 2500);
  });
})();
