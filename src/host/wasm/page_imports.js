// The module's imports for the program in its page (page_link.cpp,
// page_entry.cpp): the page's messages both ways, and the wait that gives the
// browser its thread back until the page sends something.
mergeInto(LibraryManager.library, {
  $BmdPage: {
    // The messages the page has sent (module.send), oldest first.
    inbox: [],
    // Resumes the program while it waits for the page.
    wake: null,
  },

  bmd_message: function (data, length) {
    var receive = Module['onmessage'];
    if (receive) receive(HEAPU8.slice(data, data + length).buffer);
  },

  bmd_take_page_message__deps: ['$BmdPage'],
  bmd_take_page_message: function (data, capacity) {
    var message = BmdPage.inbox.shift();
    if (!message) return -1;
    HEAPU8.set(message.subarray(0, capacity), data);
    return message.length;
  },

  bmd_wait_for_page__deps: ['$BmdPage'],
  bmd_wait_for_page: function (milliseconds) {
    Asyncify.handleSleep(function (wakeUp) {
      // A message already here: no sleep at all.
      if (BmdPage.inbox.length) return wakeUp();
      var timer;
      BmdPage.wake = function () {
        BmdPage.wake = null;
        if (timer !== undefined) clearTimeout(timer);
        wakeUp();
      };
      if (milliseconds >= 0) timer = setTimeout(BmdPage.wake, milliseconds);
    });
  },

  bmd_key_wait: function () {
    var waiting = Module['onkeywait'];
    if (waiting) waiting();
  },
});
