// The board's screen in the browser: draws the machine's text mode and mode
// 19 by the rules the window draws them by, types keys as the window types
// them, and plays the PC speaker through Web Audio. BMD_TABLES (tables.js)
// is made at build time from the program's own tables and constants: every
// size, colour, timing and message number here comes from it.
"use strict";

(() => {
  const T = BMD_TABLES;
  const { columns, rows, cellWidth, cellHeight, textWidth, textHeight, vgaWidth, vgaHeight } = T;
  const [cursorFirstLine, cursorLastLine] = T.cursorLines;
  const tickSeconds = T.timerFullCount / T.timerHz;
  // The page's test hooks (window.bmdPage), only when its tests ask for them
  // before the page loads.
  const hooked = window.bmdPageHooks === true;

  const screen = {
    mode: T.modes.text,
    cells: new Uint8Array(columns * rows * 2),
    cursorRow: 0,
    cursorColumn: 0,
    // performance.now() when the blink clock read 0.
    blinkOrigin: performance.now(),
    heldBlink: null,
    pixels: new Uint8Array(vgaWidth * vgaHeight),
    palette: new Uint8Array(T.paletteEntries * 3),
  };
  for (let i = 0; i < columns * rows; ++i) screen.cells.set(T.blank, 2 * i);

  // Blinking cells and the cursor follow the adapter's frames: blinkFrames
  // frames shown, as many hidden.
  function blinkPeriod(now) {
    const ms = Math.max(0, Math.floor(now - screen.blinkOrigin));
    return Math.floor(Math.floor((ms * T.refreshHz) / 1000) / T.blinkFrames);
  }

  function blinkShown(now) {
    if (screen.heldBlink !== null) return screen.heldBlink;
    return blinkPeriod(now) % 2 === 0;
  }

  function nextBlinkSwitch(now) {
    const period = blinkPeriod(now) + 1;
    return screen.blinkOrigin + Math.ceil((period * T.blinkFrames * 1000) / T.refreshHz);
  }

  // The picture at the adapter's own size, RGBA.
  const native = { width: textWidth, height: textHeight, rgba: new Uint8ClampedArray(textWidth * textHeight * 4) };

  function drawText(blinkOn) {
    native.width = textWidth;
    native.height = textHeight;
    if (native.rgba.length !== textWidth * textHeight * 4) native.rgba = new Uint8ClampedArray(textWidth * textHeight * 4);
    for (let row = 0; row < rows; ++row) {
      for (let column = 0; column < columns; ++column) drawCell(row, column, blinkOn);
    }
  }

  // Whether the cell at `row`, `column` (from 0) looks different when
  // blinking cells and the cursor switch: its attribute blinks, or the
  // cursor is on it.
  function switches(row, column) {
    return T.blinks[screen.cells[2 * (row * columns + column) + 1]] || (row + 1 === screen.cursorRow && column + 1 === screen.cursorColumn);
  }

  function drawCell(row, column, blinkOn) {
    const out = native.rgba;
    const font = T.font8x16;
    const i = 2 * (row * columns + column);
    const code = screen.cells[i], attribute = screen.cells[i + 1];
    const fg = T.textRgb[T.foreground[attribute]], bg = T.textRgb[T.background[attribute]];
    const glyphShown = blinkOn || !T.blinks[attribute];
    const cursorHere = blinkOn && row + 1 === screen.cursorRow && column + 1 === screen.cursorColumn;
    // The line-drawing codes repeat their eighth column in the ninth.
    const extends9 = T.ninthColumn[code];
    for (let line = 0; line < cellHeight; ++line) {
      let bits = glyphShown ? font[code * 16 + line] << 1 : 0;
      if (extends9) bits |= (bits >> 1) & 1;
      if (cursorHere && line >= cursorFirstLine && line <= cursorLastLine) bits = (1 << cellWidth) - 1;
      let p = 4 * ((row * cellHeight + line) * textWidth + column * cellWidth);
      for (let x = 0; x < cellWidth; ++x, p += 4) {
        const c = (bits >> (cellWidth - 1 - x)) & 1 ? fg : bg;
        out[p] = c[0];
        out[p + 1] = c[1];
        out[p + 2] = c[2];
        out[p + 3] = 255;
      }
    }
  }

  function drawVga() {
    native.width = vgaWidth;
    native.height = vgaHeight;
    if (native.rgba.length !== vgaWidth * vgaHeight * 4) native.rgba = new Uint8ClampedArray(vgaWidth * vgaHeight * 4);
    const rgb = new Uint8Array(screen.palette.length);
    for (let i = 0; i < rgb.length; ++i) rgb[i] = T.dac8bit[screen.palette[i]];
    const out = native.rgba;
    for (let i = 0, p = 0; i < screen.pixels.length; ++i, p += 4) {
      const c = 3 * screen.pixels[i];
      out[p] = rgb[c];
      out[p + 1] = rgb[c + 1];
      out[p + 2] = rgb[c + 2];
      out[p + 3] = 255;
    }
  }

  // Where the monitor's picture (T.aspect, width to height) goes in an area
  // of width x height, centred: the largest of its shape that fits, as the
  // window places it.
  function pictureRect(width, height) {
    if (width <= 0 || height <= 0) return { x: 0, y: 0, width: 0, height: 0 };
    const [across, down] = T.aspect;
    const h = Math.min(height, Math.floor((width * down) / across));
    const w = Math.min(width, Math.floor((h * across + Math.floor(down / 2)) / down));
    return { x: Math.floor((width - w) / 2), y: Math.floor((height - h) / 2), width: w, height: h };
  }

  // The scalers' weights are in 2^weightBits ths.
  const whole = 2 ** T.weightBits;

  // The window's sharp rows: each source row repeated the largest whole
  // number of times that fits, that scaled linearly to the height. Output
  // row y is source row first[y], weighted whole - weight[y], with row
  // second[y] weighted weight[y].
  const rowScaler = { rows: 0, height: 0, first: null, second: null, weight: null };
  function rowBlends(rows, height) {
    if (rowScaler.rows === rows && rowScaler.height === height) return rowScaler;
    const first = new Int32Array(height), second = new Int32Array(height), weight = new Int32Array(height);
    const repeat = Math.max(1, Math.floor(height / rows)), repeated = repeat * rows;
    for (let y = 0; y < height; ++y) {
      const at = (2 * y + 1) * repeated - height;
      if (at <= 0) continue;
      const row = Math.floor(at / (2 * height)), part = at % (2 * height);
      const next = Math.min(row + 1, repeated - 1);
      first[y] = second[y] = Math.floor(row / repeat);
      const w = Math.floor((part * whole + height) / (2 * height));
      if (w > 0 && Math.floor(next / repeat) !== first[y]) {
        second[y] = Math.floor(next / repeat);
        weight[y] = w;
      }
    }
    Object.assign(rowScaler, { rows, height, first, second, weight });
    return rowScaler;
  }

  // Each output column the average of the source columns it covers, weighted
  // by how much of each, in 2^weightBits ths that add up exactly.
  const scaler = { from: 0, to: 0, first: null, begin: null, weights: null };
  function columnWeights(from, to) {
    if (scaler.from === from && scaler.to === to) return scaler;
    const first = new Int32Array(to), begin = [0], weights = [];
    for (let j = 0; j < to; ++j) {
      const b = j * from, e = (j + 1) * from;
      first[j] = Math.floor(b / to);
      let covered = 0;
      for (let i = Math.floor(b / to); i < from && i * to < e; ++i) {
        const overlap = Math.min(e, (i + 1) * to) - Math.max(b, i * to);
        const before = Math.floor((covered * whole + Math.floor(from / 2)) / from);
        covered += overlap;
        weights.push(Math.floor((covered * whole + Math.floor(from / 2)) / from) - before);
      }
      begin.push(weights.length);
    }
    Object.assign(scaler, { from, to, first, begin: Int32Array.from(begin), weights: Int32Array.from(weights) });
    return scaler;
  }

  const canvas = document.getElementById("picture");
  const context = canvas.getContext("2d", { alpha: false, willReadFrequently: true });
  let shown = { x: 0, y: 0, width: 0, height: 0 };
  // What the canvas holds: a text screen drawn whole (valid) at canvas size
  // width x height with blinking cells and the cursor shown or not
  // (blinkOn), which a blink switch redraws only where it changes; or
  // anything else, which the next drawing draws whole.
  const drawn = { valid: false, blinkOn: false, width: 0, height: 0 };
  // How many times the picture was drawn whole, and in part at a blink switch.
  const draws = { whole: 0, blinks: 0 };

  // When the first picture from the board was drawn, after the page's start.
  let firstPicture = null;

  function canvasSize() {
    const area = canvas.parentElement;
    const ratio = window.devicePixelRatio || 1;
    return [Math.max(1, Math.round(area.clientWidth * ratio)), Math.max(1, Math.round(area.clientHeight * ratio))];
  }

  // The adapter's picture scaled into `r` on the canvas, only its columns
  // left to right and rows top to bottom (of `r`, the ends excluded): each
  // of those pixels the same as drawing all of `r` gives.
  function scaleOnto(r, left, right, top, bottom) {
    const s = columnWeights(native.width, r.width);
    const rowsOf = rowBlends(native.height, r.height);
    // The source rows those rows are made of.
    let firstRow = native.height, lastRow = 0;
    for (let y = top; y < bottom; ++y) {
      firstRow = Math.min(firstRow, rowsOf.first[y]);
      lastRow = Math.max(lastRow, rowsOf.second[y]);
    }
    const rowOut = 4 * (right - left);
    // The columns first, every source row; then the rows.
    const narrow = new Uint8Array(rowOut * (lastRow + 1 - firstRow)), src = native.rgba;
    for (let y = firstRow; y <= lastRow; ++y) {
      const rowIn = 4 * native.width * y, at = rowOut * (y - firstRow);
      for (let j = left; j < right; ++j) {
        let p = rowIn + 4 * s.first[j];
        let red = whole / 2, green = whole / 2, blue = whole / 2;
        for (let k = s.begin[j]; k < s.begin[j + 1]; ++k, p += 4) {
          const w = s.weights[k];
          red += w * src[p];
          green += w * src[p + 1];
          blue += w * src[p + 2];
        }
        const q = at + 4 * (j - left);
        narrow[q] = red >> T.weightBits;
        narrow[q + 1] = green >> T.weightBits;
        narrow[q + 2] = blue >> T.weightBits;
        narrow[q + 3] = 255;
      }
    }
    const image = context.createImageData(right - left, bottom - top);
    const out = image.data;
    for (let y = top; y < bottom; ++y) {
      const a = rowOut * (rowsOf.first[y] - firstRow), w = rowsOf.weight[y], at = rowOut * (y - top);
      if (w === 0) {
        out.set(narrow.subarray(a, a + rowOut), at);
        continue;
      }
      const b = rowOut * (rowsOf.second[y] - firstRow);
      for (let i = 0; i < rowOut; ++i) out[at + i] = ((whole - w) * narrow[a + i] + w * narrow[b + i] + whole / 2) >> T.weightBits;
    }
    context.putImageData(image, r.x + left, r.y + top);
  }

  // The whole picture, and the bars around it.
  function present(now = performance.now()) {
    if (firstPicture === null && received > 0) firstPicture = now;
    const blinkOn = blinkShown(now);
    if (screen.mode === T.modes.vga) drawVga();
    else drawText(blinkOn);
    const [width, height] = canvasSize();
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const r = pictureRect(width, height);
    shown = r;
    ++draws.whole;
    context.fillStyle = "#000";
    context.fillRect(0, 0, width, height);
    Object.assign(drawn, { valid: screen.mode !== T.modes.vga, blinkOn, width, height });
    if (r.width > 0 && r.height > 0) scaleOnto(r, 0, r.width, 0, r.height);
  }

  // The picture as it stands now: when the canvas holds this text screen at
  // this size, only the runs of cells that blink or hold the cursor, and
  // only if blinking has switched; else all of it.
  function redraw(now) {
    const blinkOn = blinkShown(now);
    const [width, height] = canvasSize();
    if (!drawn.valid || width !== drawn.width || height !== drawn.height || canvas.width !== width || canvas.height !== height) {
      present(now);
      return;
    }
    if (blinkOn === drawn.blinkOn) return;
    ++draws.blinks;
    drawn.blinkOn = blinkOn;
    const r = shown;
    const rowsOf = rowBlends(native.height, r.height);
    for (let row = 0; row < rows; ++row) {
      let run = -1;
      for (let column = 0; column <= columns; ++column) {
        if (column < columns && switches(row, column)) {
          drawCell(row, column, blinkOn);
          if (run < 0) run = column;
          continue;
        }
        if (run < 0) continue;
        // The canvas rows made of the row's lines, and the columns that
        // take any of the run's pixels.
        const [top, bottom] = canvasRows(rowsOf, row * cellHeight, (row + 1) * cellHeight);
        const c0 = run * cellWidth, c1 = column * cellWidth;
        const left = Math.floor((c0 * r.width) / native.width);
        const right = Math.min(r.width, Math.floor((c1 * r.width + native.width - 1) / native.width));
        if (top < bottom) scaleOnto(r, left, right, top, bottom);
        run = -1;
      }
    }
  }

  // The canvas rows [top, bottom) of the picture that take any of source
  // rows [from, to).
  function canvasRows(rowsOf, from, to) {
    let top = rowsOf.height, bottom = 0;
    for (let y = 0; y < rowsOf.height; ++y) {
      const first = rowsOf.first[y], second = rowsOf.second[y];
      if ((first >= from && first < to) || (rowsOf.weight[y] > 0 && second >= from && second < to)) {
        top = Math.min(top, y);
        bottom = y + 1;
      }
    }
    return [top, bottom];
  }

  // Redraws once per animation frame at most, and again when blinking
  // cells or the cursor switch; between switches nothing runs.
  let presentQueued = false;
  let blinkTimer = 0;
  function schedule() {
    if (presentQueued) return;
    presentQueued = true;
    requestAnimationFrame(() => {
      presentQueued = false;
      // One moment for what is drawn and for the next switch, so that no
      // switch can pass between the two unseen.
      const now = performance.now();
      redraw(now);
      clearTimeout(blinkTimer);
      if (screen.mode !== T.modes.vga && screen.heldBlink === null) {
        blinkTimer = setTimeout(schedule, Math.max(1, nextBlinkSwitch(now) - now));
      }
    });
  }
  // A new screen, or a canvas that lost what it held: drawn whole next.
  function scheduleWhole() {
    drawn.valid = false;
    schedule();
  }
  canvas.addEventListener("contextrestored", scheduleWhole);

  // Sound: a square wave at the timer's rate over the divisor, switched at
  // the machine's own times, a little behind so that late messages still
  // play in time.
  const jitterSeconds = 0.12;
  // Each switch ramps over this, so the wave never steps (no clicks).
  const rampSeconds = 0.002;
  const sound = { context: null, chain: null, master: null, offset: null, muted: false };

  // The speaker's wave and its switch: an oscillator always running, its
  // level ramped to full or to nothing.
  function speakerChain(c, destination) {
    const gain = c.createGain();
    gain.gain.value = 0;
    gain.connect(destination);
    const oscillator = c.createOscillator();
    oscillator.type = "square";
    oscillator.connect(gain);
    oscillator.start();
    return { oscillator, gain, rate: c.sampleRate };
  }

  function switchSpeaker(chain, on, divisor, t) {
    const hz = T.timerHz / (divisor === 0 ? T.timerFullCount : divisor);
    if (on) chain.oscillator.frequency.setValueAtTime(Math.min(hz, chain.rate / 2), t);
    chain.gain.gain.setTargetAtTime(on ? 1 : 0, t, rampSeconds / 3);
  }

  function startSound() {
    if (sound.context) {
      if (sound.context.state === "suspended") sound.context.resume();
      return;
    }
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    const c = new Context();
    sound.context = c;
    sound.master = c.createGain();
    sound.master.gain.value = sound.muted ? 0 : 0.25;
    sound.master.connect(c.destination);
    sound.chain = speakerChain(c, sound.master);
  }

  // The audio time at which the machine's tick count `ticks` plays.
  function audioTime(ticks) {
    const c = sound.context;
    const machineSeconds = ticks * tickSeconds;
    if (sound.offset === null || machineSeconds + sound.offset < c.currentTime) sound.offset = c.currentTime + jitterSeconds - machineSeconds;
    return machineSeconds + sound.offset;
  }

  // The switches received, kept a while for renderSound.
  const speakerLog = [];
  function speaker(on, divisor, ticks) {
    if (hooked) {
      speakerLog.push({ on, divisor, ticks });
      if (speakerLog.length > 4096) speakerLog.shift();
    }
    if (!sound.context) return;
    switchSpeaker(sound.chain, on, divisor, audioTime(ticks));
  }

  function beep(ms) {
    const c = sound.context;
    if (!c) return;
    const t = c.currentTime;
    const o = c.createOscillator();
    const g = c.createGain();
    o.type = "square";
    o.frequency.value = T.timerHz / T.beepDivisor;
    g.gain.setValueAtTime(0, t);
    g.gain.setTargetAtTime(1, t, rampSeconds / 3);
    g.gain.setTargetAtTime(0, t + ms / 1000, rampSeconds / 3);
    o.connect(g);
    g.connect(sound.master);
    o.start(t);
    o.stop(t + ms / 1000 + 0.05);
  }

  const muteButton = document.getElementById("mute");
  muteButton.addEventListener("click", () => {
    sound.muted = !sound.muted;
    muteButton.setAttribute("aria-pressed", String(sound.muted));
    muteButton.textContent = sound.muted ? "Sound" : "Mute";
    if (sound.master) sound.master.gain.value = sound.muted ? 0 : 0.25;
  });

  // What the board sends, one message's bytes, from whichever transport
  // carries them.
  let received = 0;
  function handleMessage(b) {
    ++received;
    const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
    if (b.length === 0) return;
    switch (b[0]) {
      case T.toPage.mode:
        screen.mode = b[1];
        break;
      case T.toPage.text: {
        screen.cursorRow = b[1];
        screen.cursorColumn = b[2];
        screen.blinkOrigin = performance.now() - v.getUint32(3, true);
        for (let p = 7; p + 4 <= b.length; ) {
          const first = v.getUint16(p, true), count = v.getUint16(p + 2, true);
          p += 4;
          screen.cells.set(b.subarray(p, p + 2 * count), 2 * first);
          p += 2 * count;
        }
        break;
      }
      case T.toPage.palette: {
        const first = b[1], count = b[2] + 1;
        screen.palette.set(b.subarray(3, 3 + 3 * count), 3 * first);
        break;
      }
      case T.toPage.pixels: {
        const first = b[1], count = b[2];
        screen.pixels.set(b.subarray(3, 3 + count * vgaWidth), first * vgaWidth);
        break;
      }
      case T.toPage.speaker:
        speaker(b[1] !== 0, v.getUint16(2, true), v.getFloat64(4, true));
        return;
      case T.toPage.beep:
        beep(v.getUint16(1, true));
        return;
      default:
        return;
    }
    if (pictureLog.on && screen.mode === T.modes.vga) logPicture();
    scheduleWhole();
  }

  // For the tests: each mode 19 picture the page would draw, as it stands
  // after each message (FNV-1a of its RGB at the adapter's size), a picture
  // that stays the same through several messages once.
  const pictureLog = { on: false, hashes: [] };
  function logPicture() {
    drawVga();
    const rgba = native.rgba;
    let h = 0x811c9dc5;
    for (let i = 0; i < rgba.length; ++i) {
      if ((i & 3) === 3) continue;
      h = Math.imul(h ^ rgba[i], 0x01000193);
    }
    h >>>= 0;
    if (pictureLog.hashes[pictureLog.hashes.length - 1] !== h) pictureLog.hashes.push(h);
  }

  // What the page sends, through the transport of the moment.
  let transport = null;
  const sent = [];
  function send(bytes) {
    if (transport) transport.send(Uint8Array.from(bytes));
    if (hooked) {
      sent.push(Array.from(bytes));
      if (sent.length > 64) sent.shift();
    }
  }
  function sendSize() {
    const area = canvas.parentElement;
    send([T.fromPage.size, area.clientWidth & 255, area.clientWidth >> 8, area.clientHeight & 255, area.clientHeight >> 8]);
  }
  function sendKey(codes) {
    send([T.fromPage.key, codes.length, ...codes]);
  }

  // The board over a WebSocket to the server the page came from. `events`
  // hears it open, each message as bytes, and its close with what to say.
  function webSocketTransport(events) {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const socket = new WebSocket(scheme + location.host + "/session");
    socket.binaryType = "arraybuffer";
    let opened = false;
    socket.onopen = () => {
      opened = true;
      events.opened();
    };
    socket.onmessage = (e) => events.message(new Uint8Array(e.data));
    // What the board said as it closed the line (the time limits' goodbye),
    // or that it never answered (down, or all its lines busy).
    socket.onclose = (e) =>
      events.closed(
        e.reason
          ? e.reason
          : opened
            ? "The connection to the board has closed."
            : "The board did not answer, or all its lines are busy.",
      );
    return {
      send(bytes) {
        if (socket.readyState === WebSocket.OPEN) socket.send(bytes);
      },
    };
  }

  // The program in the page itself (the static page, with no server): its
  // WebAssembly module, whose script is #bmd-module, loaded once and run
  // again for each "Run again". The module is the WebSocket's other end:
  // the same messages both ways. Its .wasm is the file the script names, or
  // embedded in the page as base64 (#bmd-wasm) when the page is one file.
  const moduleScript = document.getElementById("bmd-module");
  let programModule = null;
  function loadModule() {
    if (programModule) return programModule;
    const options = {};
    const embedded = document.getElementById("bmd-wasm");
    if (embedded) {
      const text = atob(embedded.textContent.trim());
      const binary = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) binary[i] = text.charCodeAt(i);
      options.wasmBinary = binary;
    } else {
      const wasm = new URL(moduleScript.dataset.wasm, moduleScript.src).href;
      options.locateFile = (name, folder) => (name.endsWith(".wasm") ? wasm : folder + name);
    }
    programModule = createBmdinfo(options);
    return programModule;
  }

  // The clock the program runs on: the page's own, 18.2 ticks a second;
  // the tests may ask for the virtual clock, which makes a run the same
  // every time.
  const moduleClock = hooked && window.bmdPageClock === "virtual" ? "virtual" : "real";
  let exitStatus = null;
  let keyWaits = 0;
  function moduleTransport(events) {
    let program = null;
    exitStatus = null;
    loadModule()
      .then((m) => {
        program = m;
        m.onmessage = (data) => events.message(new Uint8Array(data));
        if (hooked) m.onkeywait = () => ++keyWaits;
        events.opened();
        return m.run({ clock: moduleClock, vga: true });
      })
      .then(
        (status) => {
          program = null;
          exitStatus = status;
          events.closed("The program has ended.");
        },
        (error) => {
          program = null;
          events.closed("The program could not start here: " + error.message);
        },
      );
    return {
      send(bytes) {
        if (program) program.send(bytes);
      },
    };
  }

  const gone = document.getElementById("gone");
  if (moduleScript) document.getElementById("again").textContent = "Run again";
  function connect() {
    gone.hidden = true;
    const events = {
      opened: sendSize,
      message: handleMessage,
      closed(text) {
        document.getElementById("gone-text").textContent = text;
        gone.hidden = false;
        document.getElementById("again").focus();
      },
    };
    transport = moduleScript ? moduleTransport(events) : webSocketTransport(events);
  }
  document.getElementById("again").addEventListener("click", () => {
    sound.offset = null;
    connect();
  });

  // Keys as the window maps them: the keys without a character from the
  // table, the rest as the code page's code of the character typed.
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
  }
  document.getElementById("fullscreen").addEventListener("click", toggleFullscreen);

  window.addEventListener("keydown", (e) => {
    if (!gone.hidden) return;
    startSound();
    const mods = e.ctrlKey && !e.altKey ? "ctrl" : e.altKey && !e.ctrlKey ? "alt" : "";
    const name = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const entry = T.keys[mods + " " + name];
    if (entry) {
      e.preventDefault();
      if (entry[0] === T.keyActions.key) sendKey(entry.slice(1));
      else if (entry[0] === T.keyActions.breakKey) send([T.fromPage.breakKey]);
      else toggleFullscreen();
      return;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const chars = [...e.key];
    if (chars.length !== 1) return;
    const code = T.typed[chars[0].codePointAt(0)];
    if (code !== undefined) {
      e.preventDefault();
      sendKey([code]);
    }
  });

  // A touch screen: a tap on the picture is Enter, the buttons give theirs.
  canvas.addEventListener("pointerup", (e) => {
    startSound();
    if (e.pointerType !== "mouse") sendKey(T.keys[" Enter"].slice(1));
  });
  for (const button of document.querySelectorAll("#touch-keys button")) {
    button.addEventListener("click", () => {
      startSound();
      sendKey([Number(button.dataset.code)]);
    });
  }
  window.addEventListener("pointerdown", startSound);

  let resizeTimer = 0;
  window.addEventListener("resize", () => {
    schedule();
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(sendSize, 200);
  });
  document.addEventListener("fullscreenchange", schedule);

  connect();
  schedule();
  if (!hooked) return;

  // For whoever looks at the page from outside (its tests): what it shows.
  const base64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const rgbOf = (rgba) => {
    const rgb = new Uint8Array((rgba.length / 4) * 3);
    for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
      rgb[j] = rgba[i];
      rgb[j + 1] = rgba[i + 1];
      rgb[j + 2] = rgba[i + 2];
    }
    return rgb;
  };
  window.bmdPage = {
    // Holds blinking cells and the cursor shown (true), hidden (false), or lets them blink (null).
    holdBlink(on) {
      screen.heldBlink = on;
      schedule();
    },
    // The picture as drawn at the adapter's size, and as shown on the canvas, as base64 RGB.
    native() {
      present();
      return { width: native.width, height: native.height, rgb: base64(rgbOf(native.rgba)) };
    },
    shown() {
      present();
      const d = context.getImageData(shown.x, shown.y, shown.width, shown.height);
      return { canvas: [canvas.width, canvas.height], rect: [shown.x, shown.y, shown.width, shown.height], rgb: base64(rgbOf(d.data)) };
    },
    // The whole canvas as it stands, drawn or not, as base64 RGB; and how
    // many times the picture was drawn whole and in part at blink switches.
    canvas() {
      const d = context.getImageData(0, 0, canvas.width, canvas.height);
      return { width: canvas.width, height: canvas.height, rgb: base64(rgbOf(d.data)) };
    },
    draws: () => ({ ...draws }),
    // Starts (true) or stops logging mode 19's pictures; the log so far.
    logPictures(on) {
      pictureLog.on = on;
    },
    pictures: () => pictureLog.hashes.slice(),
    // The messages the page sent, most recent last.
    sent: () => sent.slice(),
    // How many messages the page has taken in.
    received: () => received,
    // The program in the page: how many key waits it has reached (the page
    // has its screen by then), and its exit status once it has ended.
    keyWaits: () => keyWaits,
    exitStatus: () => exitStatus,
    // Milliseconds from the page's start to its first picture, or null.
    firstPicture: () => firstPicture,
    // The speaker's switches received, played offline from `lead` seconds
    // before the first to `tail` after the last: mono 16-bit samples at
    // `rate`, as base64.
    async renderSound(rate, lead, tail) {
      if (speakerLog.length === 0) return null;
      const start = speakerLog[0].ticks * tickSeconds;
      const end = speakerLog[speakerLog.length - 1].ticks * tickSeconds;
      const c = new OfflineAudioContext(1, Math.ceil((end - start + lead + tail) * rate), rate);
      const chain = speakerChain(c, c.destination);
      for (const e of speakerLog) switchSpeaker(chain, e.on, e.divisor, e.ticks * tickSeconds - start + lead);
      const samples = (await c.startRendering()).getChannelData(0);
      const pcm = new Uint8Array(2 * samples.length);
      const view = new DataView(pcm.buffer);
      for (let i = 0; i < samples.length; ++i) view.setInt16(2 * i, Math.max(-32767, Math.min(32767, Math.round(samples[i] * 32767))), true);
      return base64(pcm);
    },
  };
})();
