// The page around the show: it fetches the data set into the program's file system, plays
// the pre-rendered music through Web Audio, shows the frames on the canvas at the largest
// 4:3 size that fits, and keeps the counters the browser tests read (Module.retrace.stats()).
// index.html?frame=N is the deterministic mode: a virtual clock, no sound, frame N's SHA-256.
'use strict';

(function () {
  const RATE = 44100;  // sample frames a second of the recording and of its marks
  const params = new URLSearchParams(location.search);
  const frameParam = params.get('frame');
  const deterministic = frameParam !== null && /^[0-9]+$/.test(frameParam);
  // A frame asked for by something that is not a whole number is a mistake in the address,
  // not a wish for the normal page: the page says so and runs nothing.
  const badFrame = frameParam !== null && !deterministic;

  const canvas = document.getElementById('screen');
  const context2d = canvas.getContext('2d');
  const startNote = document.getElementById('start');
  const consoleText = document.getElementById('console');
  const shaText = document.getElementById('frame-sha256');

  const stats = {
    mode: deterministic ? 'frame' : 'normal',
    state: 'loading',      // loading, waiting (for the click), playing, ended; failed
    frames: 0,             // frames of the show presented
    ticks: 0,              // refreshes of the clock
    segment: 0,
    segments: [],          // the timeline's own count: {segment, frames, first, last}
    exitCode: null,
    audioSeconds: 0,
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
  let image = null;
  function fit() {
    const w = Math.min(innerWidth, innerHeight * 4 / 3);
    const h = w * 3 / 4;
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
    canvas.style.left = (innerWidth - w) / 2 + 'px';
    canvas.style.top = (innerHeight - h) / 2 + 'px';
    // "click to start" covers the loading line of the first picture.
    startNote.style.left = (innerWidth - w) / 2 + w * 0.2 + 'px';
    startNote.style.width = w * 0.6 + 'px';
    startNote.style.top = (innerHeight - h) / 2 + h * 0.81 + 'px';
    startNote.style.fontSize = Math.max(12, h * 0.05) + 'px';
  }
  addEventListener('resize', fit);
  fit();

  function showArgb(argb, width, height) {
    if (canvas.width !== width || canvas.height !== height || !image) {
      canvas.width = width;
      canvas.height = height;
      image = context2d.createImageData(width, height);
    }
    const rgba = new Uint32Array(image.data.buffer);
    for (let i = 0; i < argb.length; ++i) {
      const c = argb[i];
      rgba[i] = 0xff000000 | ((c & 0xff) << 16) | (c & 0xff00) | ((c >>> 16) & 0xff);
    }
    context2d.putImageData(image, 0, 0);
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
  addEventListener('keydown', (e) => {
    if (e.code === 'KeyF' && !e.repeat)
      toggleFullscreen();
  });
  addEventListener('dblclick', toggleFullscreen);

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
  function musicSeconds() {
    if (!source)
      return 0;
    if (endedAt !== null)
      return endedAt;
    let now = audio.currentTime;
    if (audio.getOutputTimestamp) {
      const ts = audio.getOutputTimestamp();
      if (ts.contextTime > 0)
        now = ts.contextTime + (performance.now() - ts.performanceTime) / 1000;
    }
    const heard = Math.max(0, now - startedAt);
    stats.audioSeconds = heard;
    return heard;
  }

  function musicBegin() {
    stats.state = 'waiting';
    startNote.hidden = false;
    return new Promise((resolve) => {
      const start = () => {
        removeEventListener('click', start);
        startNote.hidden = true;
        audio.resume().then(() => {
          source = audio.createBufferSource();
          source.buffer = recording;
          source.connect(audio.destination);
          startedAt = audio.currentTime + 0.05;
          source.start(startedAt);
          stats.state = 'playing';
          resolve();
        });
      };
      addEventListener('click', start);
    });
  }

  function musicEnd() {
    if (source && endedAt === null) {
      endedAt = musicSeconds();
      source.stop();
      source.disconnect();
    }
  }

  function sleepUntil(seconds) {
    const ms = (seconds - musicSeconds()) * 1000;
    return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
  }

  const channel = new MessageChannel();
  const yielders = [];
  channel.port1.onmessage = () => yielders.shift()();
  function yieldToPage() {
    return new Promise((resolve) => {
      yielders.push(resolve);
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
    const text = 'frame ' + frame + ' is past the end of the show (' + frames + ' frames)';
    shaText.textContent = text;
    document.title = text;
  }

  // ---- loading: the data set into /data, the music and its marks ----
  async function fetchBytes(name) {
    const response = await fetch(name);
    if (!response.ok)
      throw new Error(name + ': ' + response.status + ' ' + response.statusText);
    return new Uint8Array(await response.arrayBuffer());
  }

  async function load() {
    const listing = await (await fetch('data/files.json')).json();
    Module.FS.mkdir('/data');
    await Promise.all(listing.files.map(async (name) => {
      Module.FS.writeFile('/data/' + name, await fetchBytes('data/' + name));
    }));
    parseMarks(new TextDecoder().decode(await fetchBytes(listing.marks)));
    if (!deterministic) {
      audio = new (window.AudioContext || window.webkitAudioContext)({sampleRate: RATE});
      const bytes = await fetchBytes(listing.music);
      recording = await audio.decodeAudioData(bytes.buffer);
    }
  }

  let loaded = false;
  window.Module = {
    print: print,
    printErr: printErr,
    canvas: canvas,
    noInitialRun: badFrame,
    preRun: [() => {
      if (badFrame) {
        reportBadFrame();
        return;
      }
      // The platform's row (see src/platform/platform.cpp) and the timeline's own count.
      Module.ENV.RETRACE_PLATFORM = deterministic ? 'web-frame' : 'web';
      Module.ENV.RETRACE_TRACE = '1';
      Module.addRunDependency('retrace-data');
      load().then(() => {
        loaded = true;
        Module.removeRunDependency('retrace-data');
      }, (error) => {
        // The show does not start without its files.
        stats.state = 'failed';
        print('retrace: the page cannot load its files (' + error.message + ')' +
          (location.protocol === 'file:' ? '; it needs a web server, e.g. ./play --web' : ''));
      });
    }],
    // Every way out of the program (the normal end, Esc, a failure) comes through here, and
    // so does main's return to the browser each time the program waits (Asyncify unwinds it
    // then, to be rewound later): that one is no end.
    quit: (code, toThrow) => {
      if (typeof Asyncify !== 'undefined' && Asyncify.currData)
        throw toThrow;
      stats.exitCode = code;
      stats.state = 'ended';
      musicEnd();
      throw toThrow;
    },
    retrace: {
      frame: deterministic ? Math.min(+frameParam, 0x7fffffff) : -1,
      showArgb: showArgb,
      textMode: textMode,
      musicReady: () => loaded && (deterministic || recording !== null),
      musicBegin: musicBegin,
      musicEnd: musicEnd,
      musicSeconds: musicSeconds,
      instrumentAt: instrumentAt,
      yieldToPage: yieldToPage,
      sleepUntil: sleepUntil,
      countFrame: (segment) => { stats.frames += 1; stats.segment = segment; },
      countTick: () => { stats.ticks += 1; },
      reportFrame: reportFrame,
      reportPastEnd: reportPastEnd,
      stats: () => { musicSeconds(); return stats; },
    },
  };
})();
