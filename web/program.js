// The program's side of the page: the show compiled to WebAssembly (retrace.js, retrace.wasm),
// the calls it makes into the page (Module.retrace, read by src/platform/web/web_page.cpp) and
// the canvas it paints. In normal mode it runs in a worker of its own and paints through the
// canvas the page handed over (an OffscreenCanvas): nothing the page's thread does (a busy or
// slow machine, the browser's own work on every display frame) holds the show up, and the
// page's thread keeps only the sound, the keys and the controls. The two talk by messages
// (see page.js). The deterministic mode (index.html?frame=N) runs it in the page itself: the
// browser's virtual time (--virtual-time-budget) waits for the page's thread, not for a worker.
'use strict';

const retraceProgram = (() => {
  const REFRESH = 70;          // the show's clock ticks a second
  const STATS_MS = 40;         // the counters go to the page at most this often while playing
  // The clock heard runs on from the page's last word on it (a few each tenth of a second) by
  // the time since, but no further past the sound its context had handed to the device then
  // than that time, nor than this: with the sound stalled, the page's words stop the clock
  // where the sound is, and the show waits with the music instead of running ahead of it; with
  // the page's thread busy (a long task), the show goes on for this long on its own.
  const CLOCK_SLACK = 0.5;     // seconds
  // A hidden page shows none of its frames: the program then wakes once this often and runs
  // the refreshes due at once, as the page's own timers would in a hidden page.
  const HIDDEN_MS = 1000;

  // Starts the program: `init` says what to run (see page.js, startProgram), `post` takes its
  // messages to the page. Returns the function that takes the page's messages.
  function start(init, post) {
    const canvas = init.canvas;
    const seekTicks = init.seekTicks;
    const stats = {frames: 0, ticks: 0, segment: 0};
    let context2d = null;
    let chapters = init.chapters || [];
    const keys = [];

    // ---- the clock heard: the page's last word on it, moved on by the time since ----
    let clock = {started: false, running: false, heard: 0, limit: 0, at: 0};
    const wallMs = () => performance.timeOrigin + performance.now();
    function musicSeconds() {
      if (!clock.started)  // a seek runs its ticks first (the music starts after them)
        return seekTicks > 0 ? stats.ticks / REFRESH : 0;
      if (!clock.running)
        return clock.heard;
      const since = Math.max(0, (wallMs() - clock.at) / 1000);
      return Math.max(0, Math.min(clock.heard + since, clock.limit + Math.min(since, CLOCK_SLACK)));
    }
    const seeking = () => stats.ticks < seekTicks;

    // ---- the counters, to the page ----
    // The page answers each with its word on the clock heard.
    let postedAt = -Infinity;
    function postStats(force) {
      const now = performance.now();
      if (!force && now - postedAt < STATS_MS)
        return;
      postedAt = now;
      post({type: 'stats', frames: stats.frames, ticks: stats.ticks, segment: stats.segment});
    }

    // ---- the picture ----
    let image = null;        // the frame shown (RGBA), also for its fingerprint when paused
    let lastFrame = -1;      // its number, from 0 as deterministic mode counts
    let pictureShown = false;
    // In normal mode the canvas takes the latest frame once a display frame (the show presents
    // at 70 Hz, a display may refresh less often): a frame the display never shows is not drawn.
    const paintEachFrame = init.deterministic || typeof requestAnimationFrame !== 'function';
    let painting = false;
    function paint() {
      painting = false;
      if (image && image.data.length)  // (empty: the program's memory grew meanwhile)
        context2d.putImageData(image, 0, 0);
    }
    function showRgba(rgba, width, height) {
      if (seeking())
        return;  // a seek on its way
      if (!context2d)
        context2d = canvas.getContext('2d', {alpha: false});  // opaque: nothing to blend
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      // The picture as the program left it in its memory, without a copy: the image is made
      // again only when the program's memory has grown (its old buffer is then gone) or the
      // picture moved.
      if (!image || image.width !== width || image.height !== height || image.data.buffer !== rgba.buffer ||
          image.data.byteOffset !== rgba.byteOffset)
        image = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, width * height * 4), width, height);
      if (paintEachFrame) {
        paint();
      } else if (!painting) {
        painting = true;
        requestAnimationFrame(paint);
      }
      // The timeline counts a frame once it is presented: this one is the next it counts.
      lastFrame = stats.frames;
      if (!pictureShown) {
        pictureShown = true;
        post({type: 'picture'});
      }
      // A frame the program finished as the pause came is the one the pause shows.
      if (paused)
        reportPaused();
    }

    // ---- pause: the program waits for the page's word to go on ----
    let paused = false;
    let resumed = null;
    let resume = null;
    // While paused, the displayed frame's number and the SHA-256 of its RGB bytes, as the
    // deterministic mode writes them.
    async function reportPaused() {
      if (!image || !image.data.length || !(self.crypto && crypto.subtle))
        return;
      const rgba = image.data;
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
      if (paused && frame === lastFrame)
        post({type: 'paused', text: 'frame ' + frame + ' sha256 ' + hex});
    }

    // ---- the waits ----
    let hidden = init.hidden;
    let wake = null;
    async function sleepUntil(seconds) {
      while (paused) {
        postStats(true);
        await resumed;
      }
      postStats(false);
      const ms = Math.max(0, (seconds - musicSeconds()) * 1000);
      // Shown again, the page wakes it at once.
      await new Promise((resolve) => {
        const timer = setTimeout(woken, hidden ? Math.max(ms, HIDDEN_MS) : ms);
        function woken() {
          clearTimeout(timer);
          wake = null;
          resolve();
        }
        wake = woken;
      });
    }
    const channel = new MessageChannel();
    const yielders = [];
    channel.port1.onmessage = () => yielders.shift()();
    function yieldToPage() {
      postStats(false);
      return new Promise((resolve) => {
        yielders.push(resolve);
        channel.port2.postMessage(0);
      });
    }

    // The mark in force is the last one at or before the position.
    const markPositions = init.marks.positions;
    const markInstruments = init.marks.instruments;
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

    // The start: the first run waits for the visitor's gesture (the page starts the music at
    // it); a run a seek started has it, and asks for the music itself.
    let begin = null;
    function musicBegin() {
      const started = init.begun ? Promise.resolve() : new Promise((resolve) => {
        begin = resolve;
        post({type: 'waiting'});
      });
      return started.then(() => {
        if (init.begun && seekTicks === 0)
          post({type: 'music', offset: 0});
      });
    }

    // ---- the program ----
    let running = false;     // main has started
    self.Module = {
      print: (line) => post({type: 'print', line}),
      printErr: (line) => {
        const m = /^retrace: segment (\d+): (\d+) frames, counter (\d+)\.\.(\d+)$/.exec(line);
        if (m)
          post({type: 'segment', segment: {segment: +m[1], frames: +m[2], first: +m[3], last: +m[4]}});
        console.log(line);
      },
      preRun: [() => {
        // The platform's row (see src/platform/platform.cpp) and the timeline's own count.
        Module.ENV.RETRACE_PLATFORM = init.deterministic ? 'web-frame' : 'web';
        Module.ENV.RETRACE_TRACE = '1';
        Module.FS.mkdir('/data');
        for (const [name, bytes] of init.files)
          Module.FS.writeFile('/data/' + name, bytes);
      }],
      onRuntimeInitialized: () => { running = true; },
      // The program the page compiled once for every run.
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(init.wasm, imports).then((instance) => receive(instance, init.wasm),
          (e) => post({type: 'failed', text: 'the page cannot load retrace.wasm (' + e.message + ')'}));
        return {};
      },
      // The program cannot be loaded, or stops on a fault.
      onAbort: (what) => post({type: 'failed', text: (running ? 'the program stopped (' : 'the page cannot load retrace.wasm (') +
        String(what).replace(/^.*?(RuntimeError|CompileError|TypeError): /, '$1: ').slice(0, 200) + ')'}),
      // Every way out of the program (the normal end, Esc, a failure) comes through here, and
      // so does main's return to the browser each time the program waits (Asyncify unwinds it
      // then, to be rewound later): that one is no end.
      quit: (code, toThrow) => {
        if (typeof Asyncify !== 'undefined' && Asyncify.currData)
          throw toThrow;
        postStats(true);
        post({type: 'exit', code});
        throw toThrow;
      },
      retrace: {
        frame: init.frame,
        showRgba: showRgba,
        textMode: () => {
          pictureShown = false;
          post({type: 'text'});
        },
        // The page starts the program once the data set, the marks and the music are fetched.
        musicReady: () => true,
        musicBegin: musicBegin,
        musicEnd: () => post({type: 'musicEnd'}),
        musicSeconds: musicSeconds,
        // Sample frames heard; during a seek (until its music starts) exactly those of the ticks
        // run (rate / 70 a tick).
        musicHeard: (rate) => !clock.started && seekTicks > 0 ?
          Math.floor(stats.ticks * rate / REFRESH) : Math.floor(musicSeconds() * rate),
        instrumentAt: instrumentAt,
        yieldToPage: yieldToPage,
        sleepUntil: sleepUntil,
        countFrame: (segment) => { stats.frames += 1; stats.segment = segment; },
        countTick: () => {
          stats.ticks += 1;
          if (seekTicks > 0 && stats.ticks === seekTicks) {
            postStats(true);
            post({type: 'music', offset: seekTicks / REFRESH});
          }
        },
        seekTicks: () => seekTicks,
        seeking: seeking,
        // The segment a seek on its way lands in, by the chapters; -1 while they are not known.
        seekSegment: () => {
          if (!chapters.length)
            return -1;
          let k = 0;
          while (k + 1 < chapters.length && chapters[k + 1].frame <= seekTicks)
            ++k;
          return chapters[k].segment;
        },
        // The keys the page passed on, oldest first.
        takeKey: () => keys.shift(),
        reportFrame: (frame, hex) => post({type: 'frame', frame, hex}),
        reportPastEnd: (frame, frames) => post({type: 'pastEnd', frames}),
        // The page's counters, for the browser tests (the deterministic mode runs in the page).
        stats: init.stats,
      },
    };

    if (typeof importScripts === 'function') {
      try {
        importScripts('retrace.js');
      } catch (e) {
        post({type: 'failed', text: 'the page cannot load retrace.js'});
      }
    } else {
      const script = document.createElement('script');
      script.src = 'retrace.js';
      script.onerror = () => post({type: 'failed', text: 'the page cannot load retrace.js'});
      document.body.appendChild(script);
    }

    // The page's messages.
    return (m) => {
      switch (m.type) {
      case 'begin':
        if (begin)
          begin();
        begin = null;
        break;
      case 'clock':
        clock = m;
        break;
      case 'pause':
        if (!paused) {
          paused = true;
          resumed = new Promise((r) => resume = r);
          reportPaused();
        }
        break;
      case 'resume':
        if (paused) {
          paused = false;
          resume();
        }
        break;
      case 'key':
        keys.push(m);
        break;
      case 'visibility':
        hidden = m.hidden;
        if (!hidden && wake)
          wake();
        break;
      case 'chapters':
        chapters = m.chapters;
        break;
      }
    };
  }

  return {start};
})();

// In a worker: the page's first message starts the program, the others are the program's.
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  // Esc and the end: the program leaves through exit(), which the runtime throws as an
  // ExitStatus inside the promise the program waited in; that is the end, not an error.
  self.addEventListener('unhandledrejection', (e) => {
    if (e.reason && e.reason.name === 'ExitStatus')
      e.preventDefault();
  });
  let receive = null;
  self.onmessage = (e) => {
    if (receive)
      receive(e.data);
    else if (e.data.type === 'start')
      receive = retraceProgram.start(e.data, (m) => postMessage(m));
  };
  postMessage({type: 'ready'});
}
