// The module as its page sees it: the two sides of --web's WebSocket.
//   module.onmessage = function (data) {...}  each message to the page, an
//                                              ArrayBuffer of the same bytes
//   module.send(bytes)                        a message from the page
//   module.onkeywait = function () {...}      (optional) the program waits
//                                              for a key, its screen sent
//   module.run({clock: "real"|"virtual", vga: true|false})
//                                              runs the program once; a
//                                              promise of its exit status
Module['send'] = function (bytes) {
  BmdPage.inbox.push(Uint8Array.from(bytes));
  // The program is resumed once the page's own code has returned, never
  // from inside it (the page may send from its message handler).
  var wake = BmdPage.wake;
  if (wake) {
    BmdPage.wake = null;
    Promise.resolve().then(wake);
  }
};

// One run at a time: a second, while one is under way, is refused.
var bmdRunning = false;
Module['run'] = function (options) {
  if (bmdRunning) return Promise.reject(new Error('the program is already running'));
  bmdRunning = true;
  options = options || {};
  // What the page sent to a run before is not this run's.
  BmdPage.inbox.length = 0;
  return ccall('bmd_run', 'number', ['number', 'number'],
               [options.clock === 'virtual' ? 0 : 1, options.vga === false ? 0 : 1],
               {async: true})
      .finally(function () { bmdRunning = false; });
};
