// The program built to WebAssembly (the wasm preset), run in node as its page
// would run it: keys sent at its key waits, its messages read back as the
// page reads them, and held against what the headless host's trace recorded
// for the same keys.
//
//   node --no-experimental-fetch page_module_test.js BUILD-WASM/bmdinfo.js BMDINFO
//
// Exits 77 (skipped) when the module has not been built.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const [modulePath, bmdinfo] = process.argv.slice(2).map((p) => path.resolve(p));
if (!fs.existsSync(modulePath)) {
  console.log(`${modulePath} is not built (cmake --preset wasm && cmake --build --preset wasm)`);
  process.exit(77);
}
const createBmdinfo = require(modulePath);

// How long one run may take before the test gives up on it.
const runLimitMs = 60000;

// A tour through every page: the title, the banner and the menu, each
// choice and its pages, the demo (2), then 9 and what follows it.
const tour = '\\r\\r\\r\\r1\\r\\r\\r\\r3\\r\\r4\\r\\r5\\r\\r6\\r\\r7\\r\\r8\\r\\r\\r\\r2' +
             '\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r';

// The page's messages for a key script written as --keys takes it (only the
// escapes these tests use).
function pageMessages(script) {
  const messages = [];
  for (let i = 0; i < script.length; ++i) {
    if (script.startsWith('{break}', i)) {
      messages.push([2]);
      i += '{break}'.length - 1;
    } else if (script.startsWith('\\r', i)) {
      messages.push([1, 1, 13]);
      ++i;
    } else if (script.startsWith('\\x', i)) {
      messages.push([1, 1, parseInt(script.slice(i + 2, i + 4), 16)]);
      i += 3;
    } else {
      messages.push([1, 1, script.charCodeAt(i)]);
    }
  }
  return messages;
}

// What the page holds after the messages sent to it, read as page.js reads
// them; throws on a message the page could not read.
class PageModel {
  constructor() {
    this.mode = 0;
    this.cells = new Uint8Array(4000);
    this.cursor = [0, 0];
    this.pixels = new Uint8Array(64000);
    this.palette = new Uint8Array(768);
    this.speaker = [];  // [on, divisor] at each switch
    this.beeps = [];    // milliseconds of each
    this.pictures = []; // the hash of each mode 19 picture the page was given
  }

  apply(buffer) {
    assert.ok(buffer instanceof ArrayBuffer, 'a message is an ArrayBuffer, as a WebSocket gives it');
    const m = new Uint8Array(buffer);
    const u16 = (i) => m[i] | (m[i + 1] << 8);
    switch (m[0]) {
      case 1:
        assert.ok(m.length === 2 && (m[1] === 0 || m[1] === 19), 'a mode message');
        this.mode = m[1];
        return;
      case 2: {
        this.cursor = [m[1], m[2]];
        for (let p = 7; p < m.length;) {
          const first = u16(p), count = u16(p + 2);
          p += 4;
          assert.ok(count > 0 && 2 * (first + count) <= 4000 && p + 2 * count <= m.length,
                    'a run inside the screen');
          this.cells.set(m.subarray(p, p + 2 * count), 2 * first);
          p += 2 * count;
        }
        return;
      }
      case 3: {
        const first = m[1], count = m[2] + 1;
        assert.ok(first + count <= 256 && m.length === 3 + 3 * count, 'a palette message');
        this.palette.set(m.subarray(3), 3 * first);
        return;
      }
      case 4: {
        const first = m[1], count = m[2];
        assert.ok(first + count <= 200 && m.length === 3 + 320 * count, 'a pixels message');
        this.pixels.set(m.subarray(3), 320 * first);
        const hash = digest(this.pixels);
        if (this.pictures[this.pictures.length - 1] !== hash) this.pictures.push(hash);
        return;
      }
      case 5:
        assert.equal(m.length, 12, 'a speaker message');
        this.speaker.push([m[1] === 1, u16(2)]);
        return;
      case 6:
        assert.equal(m.length, 3, 'a beep message');
        this.beeps.push(u16(1));
        return;
    }
    assert.fail(`a message of no known type: ${m[0]}`);
  }

  // The screen in the fields the trace writes for a key wait or the exit.
  screen() {
    if (this.mode === 19) return { mode: 'vga', pixels: digest(this.pixels), palette: hex(this.palette) };
    return { mode: 'text', cells: hex(this.cells), cursor: this.cursor };
  }
}

function hex(bytes) {
  return Buffer.from(bytes).toString('hex').toUpperCase();
}

function digest(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The hardware cursor as the page is sent it: 0 0 when it is off the screen.
function pageCursor([row, column]) {
  return row >= 1 && row <= 25 && column >= 1 && column <= 80 ? [row, column] : [0, 0];
}

function traceScreen(event) {
  if (event.mode === 'vga') {
    return { mode: 'vga', pixels: digest(Buffer.from(event.pixels, 'hex')),
             palette: event.palette.toUpperCase() };
  }
  return { mode: 'text', cells: event.cells.toUpperCase(), cursor: pageCursor(event.cursor) };
}

// The headless run of `script`: its trace's events, and its exit status.
function headless(script, options = []) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'bmd-wasm-test-'));
  const trace = path.join(folder, 'trace.jsonl');
  let status = 0;
  try {
    execFileSync(bmdinfo, ['--headless', '--console-stdout', ...options, '--keys', script,
                           '--trace', trace], { stdio: 'ignore' });
  } catch (e) {
    if (e.status === null) throw e;
    status = e.status;
  }
  const events = fs.readFileSync(trace, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  fs.rmSync(folder, { recursive: true });
  return { events, status };
}

// Runs the program in `module` with `messages` sent one at a time, each at a
// key wait: the page's screen at every key wait, the page at the end and the
// exit status. `atKeyWait(n, page)` may send more of its own.
async function runInPage(module, messages, run = {}, atKeyWait = () => {}) {
  const page = new PageModel();
  const screens = [];
  const pending = messages.slice();
  module.onmessage = (data) => page.apply(data);
  // Called from inside the program, which then sleeps: what is sent goes
  // after it has gone to sleep, as a page's key events would.
  module.onkeywait = () => {
    screens.push(page.screen());
    atKeyWait(screens.length, page);
    const next = pending.shift();
    if (next) setImmediate(() => module.send(next));
  };
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no end within ${runLimitMs} ms`)), runLimitMs);
  });
  try {
    const status = await Promise.race([module.run({ vga: true, clock: 'virtual', ...run }), limit]);
    return { status, screens, page };
  } finally {
    clearTimeout(timer);
  }
}

// The page's run against the headless one: every key wait's screen, the
// last screen, the status, the speaker's switches, the beeps and the demo's
// pictures.
function expectSameAsHeadless(inPage, trace) {
  const waits = trace.events.filter((e) => e.event === 'key_wait');
  assert.equal(inPage.screens.length, waits.length, 'as many key waits as headless');
  waits.forEach((wait, i) => {
    assert.deepEqual(inPage.screens[i], traceScreen(wait), `key wait ${i + 1}`);
  });
  const exit = trace.events.find((e) => e.event === 'exit');
  assert.deepEqual(inPage.page.screen(), traceScreen(exit), 'the last screen');
  assert.equal(inPage.status, trace.status, 'the exit status');
  const speaker = trace.events.filter((e) => e.event === 'speaker').map((e) => [e.on, e.divisor]);
  assert.deepEqual(inPage.page.speaker, speaker, "the speaker's switches");
  const bells = trace.events.filter((e) => e.event === 'bell').map(() => 200);
  assert.deepEqual(inPage.page.beeps, bells, 'a beep for each bell');
  // The demo's pictures: those headless recorded, the page was shown in
  // the same order. A mode switch blanks the picture, and the demo draws
  // into it before the page is next sent the screen: the blank ones the page
  // may never see.
  const blank = digest(new Uint8Array(64000));
  const frames = trace.events.filter((e) => e.event === 'frame')
                     .map((e) => digest(Buffer.from(e.pixels, 'hex')));
  assert.deepEqual(inPage.page.pictures.filter((p) => p !== blank),
                   frames.filter((p) => p !== blank), "the demo's pictures");
}

test('the program in the page walks every page as the headless host does', async (t) => {
  const module = await createBmdinfo();
  const cases = [
    { name: 'the tour, ending with 9', script: tour, options: [], run: {} },
    { name: 'the tour with no mode 19', script: tour, options: ['--no-vga'], run: { vga: false } },
    { name: 'the break key at the menu', script: '\\r\\r\\r\\r{break}', options: [], run: {} },
    { name: 'Ctrl-C typed as a key', script: '\\r\\r\\x03', options: [], run: {} },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const trace = headless(c.script, c.options);
      const inPage = await runInPage(module, pageMessages(c.script), c.run);
      expectSameAsHeadless(inPage, trace);
    });
  }
  await t.test('a second run of the same module starts afresh ("Run again")', async () => {
    const script = '\\r\\r\\r\\r9\\r\\r';
    const trace = headless(script);
    let refused;
    const first = await runInPage(module, pageMessages(script), {}, (n) => {
      if (n === 1) refused = module.run().then(() => 'ran', (e) => e.message);
    });
    assert.equal(await refused, 'the program is already running', 'a run while one is under way');
    const again = await runInPage(module, pageMessages(script));
    expectSameAsHeadless(first, trace);
    expectSameAsHeadless(again, trace);
  });
});

test('on the real clock the demo sleeps through the browser for each tick', async () => {
  const module = await createBmdinfo();
  // To the menu, 2, the credits page and the two pages before the demo,
  // then the demo, which the break key ends a second later.
  const script = '\\r\\r\\r\\r2\\r\\r\\r\\r';
  const beforeTheDemo = 9;
  const trace = headless(script + '{break}');
  const tick = 65536 / 1193180 * 1000;
  // The timers the program sets while it sleeps.
  const sleeps = [];
  const setTimeout = globalThis.setTimeout;
  globalThis.setTimeout = (f, ms, ...rest) => {
    if (ms <= Math.ceil(tick)) sleeps.push(ms);
    return setTimeout(f, ms, ...rest);
  };
  let inPage;
  try {
    inPage = await runInPage(module, pageMessages(script), { clock: 'real' }, (n) => {
      if (n === beforeTheDemo) setTimeout(() => module.send([2]), 1000);
    });
  } finally {
    globalThis.setTimeout = setTimeout;
  }
  const waits = trace.events.filter((e) => e.event === 'key_wait').slice(0, beforeTheDemo).map(traceScreen);
  assert.deepEqual(inPage.screens, waits, 'the key waits before the demo');
  assert.equal(inPage.status, 130);
  assert.ok(inPage.page.pictures.length > 0, 'the demo drew');
  // About 18 ticks in the second; a clock that spun instead would set none.
  assert.ok(sleeps.length >= 9, `${sleeps.length} sleeps until a tick in a second of the demo`);
});

test('keys beyond the type-ahead queue are lost with a short beep each', async () => {
  const module = await createBmdinfo();
  const burst = 20;
  const inPage = await runInPage(module, [], {}, (n) => {
    if (n === 1) {
      // All at once while the program sleeps: it takes them in one go.
      setImmediate(() => {
        for (let i = 0; i < burst; ++i) module.send([1, 1, 13]);
      });
    } else if (n === 2) {
      setImmediate(() => module.send([2]));
    }
  });
  assert.deepEqual(inPage.page.beeps.filter((ms) => ms !== 200), new Array(burst - 15).fill(80),
                   'a short beep for each key lost (besides the bell)');
  assert.equal(inPage.status, 130);
});

test('a message that is none of the page\'s is dropped and the run goes on', async () => {
  const module = await createBmdinfo();
  const script = '\\r\\r\\r\\r9\\r\\r';
  const trace = headless(script);
  const inPage = await runInPage(module, pageMessages(script), {}, (n) => {
    if (n === 1) {
      // Sent from inside the program, before it sleeps: of no known type, a
      // two-code key not starting with 0, a break with more to it, too long.
      for (const message of [[9, 9], [1, 2, 5, 72], [2, 0], new Array(20).fill(1)])
        module.send(message);
    }
  });
  expectSameAsHeadless(inPage, trace);
});
