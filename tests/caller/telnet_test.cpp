// The telnet link, with libtelnet's client side at the other end of a
// socketpair, and the protocol fed raw bytes where a client would not send
// them.

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/caller/telnet.hpp"
#include "host/caller/telnet_link.hpp"
#include "telnet_client.hpp"

namespace {

using caller_test::ClientBehaviour;
using caller_test::TelnetClient;
using host::caller::Stream;
using host::caller::Telnet;
using host::caller::TelnetLink;
using host::caller::WindowSize;

// Owns both ends of a connected stream socket pair and closes them when it is destroyed. If
// socketpair fails, both ends stay -1 and the destructor closes nothing.
struct SocketPair {
  int server = -1;
  int client = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      server = fds[0];
      client = fds[1];
    }
  }
  ~SocketPair() {
    close_client();
    if (server >= 0)
      ::close(server);
  }
  // Lets a test hang up before the pair is destroyed. Setting the member back to -1 keeps the
  // destructor, which calls this again, from closing a number that the kernel may have given to
  // another descriptor since.
  void close_client() {
    if (client >= 0)
      ::close(client);
    client = -1;
  }
};

// A TCP connection on 127.0.0.1, its client's receive buffer `receive_buffer`
// bytes (0: the kernel's own) so that a client who does not read soon
// closes its window.
struct LoopbackPair {
  int server = -1;
  int client = -1;
  // Makes both ends within one thread: the kernel completes the connect against the listener's
  // backlog, so accept4 can come after it. A failing step leaves server at -1, which a test has to
  // check before it uses the connection.
  explicit LoopbackPair(int receive_buffer = 0) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind picks a free one, and getsockname writes that port back into the
    // same address for connect to use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The size has to be set before connect, because the window the client announces in the
      // handshake comes from its receive buffer.
      if (receive_buffer > 0)
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
      if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ::close(listener);
  }
  ~LoopbackPair() {
    for (const int fd : {server, client}) {
      if (fd >= 0)
        ::close(fd);
    }
  }
};

// Negotiates with a client that behaves as told, and hands back both sides.
struct Negotiated {
  // The order of these members matters. The link and the client are built on the pair's
  // descriptors, and the pair, declared first, is destroyed last, after both of its users.
  SocketPair pair;
  TelnetLink link{pair.server, true};
  TelnetClient client;
  bool ok = false;
  explicit Negotiated(ClientBehaviour behaviour, int wait_ms = 5000,
                      Telnet::TypesDecide decided = {})
      : client(pair.client, std::move(behaviour)) {
    // The predicate has to be in place before negotiate, which is when the terminal types are
    // asked for. The client is started first as well, since negotiate holds this thread while it
    // waits for answers. After stop, a test drives the client by hand with pump and the send
    // calls.
    link.ask_types_until(std::move(decided));
    client.start();
    ok = link.negotiate(wait_ms);
    client.stop();
  }
};

TEST(TelnetLink, OffersAndAsksForTheOptionsOfAFullScreenProgram) {
  Negotiated n({.types = {"SyncTERM"}, .size = std::pair{132, 50}});
  ASSERT_TRUE(n.ok);
  EXPECT_TRUE(n.link.negotiated());
  const std::vector<std::pair<int, int>> expected = {
      {TELNET_WILL, TELNET_TELOPT_ECHO}, {TELNET_WILL, TELNET_TELOPT_SGA},
      {TELNET_DO, TELNET_TELOPT_BINARY}, {TELNET_WILL, TELNET_TELOPT_BINARY},
      {TELNET_DO, TELNET_TELOPT_NAWS},   {TELNET_DO, TELNET_TELOPT_TTYPE}};
  // Looks each pair up wherever it stands in what the client saw, so neither the order of the
  // offers nor an additional one fails the test.
  for (const auto& option : expected) {
    EXPECT_NE(std::find(n.client.negotiation().begin(), n.client.negotiation().end(), option),
              n.client.negotiation().end())
        << option.first << " " << option.second;
  }
  EXPECT_EQ(n.link.window_size(), (WindowSize{132, 50}));
  // The client said "SyncTERM"; the link hands names out in lower case, so code that compares them
  // needs one spelling only.
  EXPECT_EQ(n.link.terminal_types(), std::vector<std::string>{"syncterm"});
}

// The types are asked for one at a time, and the asking has to stop by itself: at a repeated name,
// at a list that starts over, at the limit, at a refusal, or when the predicate says the names so
// far are enough. The expected lists hold no name twice.
TEST(TelnetLink, AsksForTheTerminalTypeWhileTheAnswersChange) {
  struct Case {
    const char* name;
    ClientBehaviour behaviour;
    std::vector<std::string> types;
    Telnet::TypesDecide decided = {};
  };
  // Two ends worth tracing: of the eleven names t1 to t11 the first eight are kept and the rest
  // are never listed, and with VT100, ANSI, VT52 the predicate turns true at two names, so VT52 is
  // left out.
  const std::vector<Case> cases = {
      {"one name, repeated", {.types = {"SyncTERM"}}, {"syncterm"}},
      {"a list, its end said by the last twice",
       {.types = {"ANSI", "VT100", "VT52", "VTNT"}},
       {"ansi", "vt100", "vt52", "vtnt"}},
      {"a list that starts over",
       {.types = {"MUDLET", "XTERM-256COLOR", "MTTS 137"}, .cycle = true},
       {"mudlet", "xterm-256color", "mtts 137"}},
      {"names past the limit",
       {.types = {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11"}},
       {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}},
      {"a refusal", {.refuse_types = true}, {}},
      {"a list cut where the types named decide",
       {.types = {"VT100", "ANSI", "VT52"}},
       {"vt100", "ansi"},
       [](const std::vector<std::string>& types) { return types.size() == 2; }},
  };
  for (const Case& c : cases) {
    Negotiated n(c.behaviour, 5000, c.decided);
    ASSERT_TRUE(n.ok) << c.name;
    EXPECT_TRUE(n.link.negotiated()) << c.name;
    EXPECT_EQ(n.link.terminal_types(), c.types) << c.name;
    // Counts the requests as well as the names: a link that kept asking and threw the surplus
    // answers away would pass the check above.
    EXPECT_LE(static_cast<std::size_t>(n.client.type_requests()), Telnet::max_terminal_types)
        << c.name;
  }
}

// No client runs here, so the three bytes written beforehand are all the link ever gets. Running
// out of time is no failure: negotiate returns true and negotiated() tells the difference.
TEST(TelnetLink, AClientThatAnswersNothingIsWaitedForBrieflyAndItsKeysKept) {
  SocketPair pair;
  ASSERT_EQ(::write(pair.client, "9\r\n", 3), 3);
  TelnetLink link(pair.server, true);
  ASSERT_TRUE(link.negotiate(100));
  EXPECT_FALSE(link.negotiated());
  EXPECT_TRUE(link.terminal_types().empty());
  EXPECT_FALSE(link.window_size().has_value());
  std::string keys;
  // A wait of 0 ms is enough because the bytes came before the negotiation. They have been through
  // the protocol too: the LF after the CR is dropped, so three bytes written make two keys.
  ASSERT_TRUE(link.wait_for_input(0, keys));
  EXPECT_EQ(keys, "9\r");
}

// A telnet client answers within a round trip: one that has sent nothing
// for the silence wait, or whose first bytes are keys, is not waited for to
// the end of the negotiation's time, and answers that come later are not
// waited for; one that answers after a shorter pause is.
TEST(TelnetLink, ASilentClientOrOneThatSendsKeysFirstIsNotWaitedFor) {
  struct Case {
    const char* name;
    std::string keys_first;
    int answers_after_ms;
    bool negotiated;
  };
  // The time taken is not measured; the late answers are the evidence. Had negotiate waited out
  // its ten seconds in the first two cases, the client's answers would have come in time and
  // negotiated() would be true.
  const Case cases[] = {
      {"silent past the silence wait", "", TelnetLink::silence_wait_ms + 500, false},
      {"keys before any answer", "9\r\n", 200, false},
      {"answers after a pause", "", TelnetLink::silence_wait_ms / 3, true},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    if (!c.keys_first.empty()) {
      ASSERT_EQ(::write(pair.client, c.keys_first.data(), c.keys_first.size()),
                static_cast<ssize_t>(c.keys_first.size()));
    }
    TelnetClient client(pair.client, {.types = {"xterm-256color"}});
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.answers_after_ms));
      client.start();
    });
    TelnetLink link(pair.server, true);
    // EXPECT and not ASSERT, because an ASSERT that returned from here would destroy a thread not
    // yet joined, which ends the whole process.
    EXPECT_TRUE(link.negotiate(10'000)) << c.name;
    // Joined before stop, so that start has surely run by then and the client cannot be started
    // after it was stopped.
    later.join();
    client.stop();
    EXPECT_EQ(link.negotiated(), c.negotiated) << c.name;
    EXPECT_EQ(link.terminal_types().empty(), !c.negotiated) << c.name;
  }
}

TEST(TelnetLink, KeysAndTheBreakCommandsComeThroughInOrder) {
  Negotiated n({});
  ASSERT_TRUE(n.ok);
  // Each command is sent between keys so that a break handled out of turn would show up in the
  // wrong place. Both commands become the byte 3, the 255 comes back single, and CR LF becomes CR.
  n.client.send_keys("9\r\n\x1b[A");
  n.client.send_command(TELNET_IP);
  n.client.send_keys("x\xff");
  n.client.send_command(TELNET_BREAK);
  std::string keys;
  // The bytes may come in several reads, and wait_for_input adds to keys, so the loop goes on
  // until the nine expected bytes are there. Fifty waits of up to 100 ms bound it if some never
  // come.
  for (int i = 0; i < 50 && keys.size() < 9; ++i)
    ASSERT_TRUE(n.link.wait_for_input(100, keys));
  EXPECT_EQ(keys, "9\r\x1b[A\x03x\xff\x03");
}

TEST(TelnetLink, TheScreenArrivesWhole0xFFIncluded) {
  // The run of 20000 bytes of 255 doubles on the wire, where each is sent as IAC IAC, so the
  // screen is large enough to test writing in parts as well as the escaping.
  std::string big = "\x1b[2J\xff\xdb\xb0\xff\xff\r\n\x1b[0m";
  big += std::string(20000, '\xff');
  struct Case {
    bool binary;
    std::string screen;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {true, big, big},
      {true, "a\rb\r\n", "a\rb\r\n"},
      // A client that will not take binary reads a CR alone as CR NUL.
      {false, "a\rb\r\n\xff", std::string("a\r\0b\r\n\xff", 7)},
  };
  for (const Case& c : cases) {
    Negotiated n({.binary = c.binary});
    ASSERT_TRUE(n.ok);
    n.link.write(c.screen);
    // The output has to leave the link before the client is pumped for it, since the loop below
    // does not drive the link any more.
    ASSERT_TRUE(n.link.drain(5000));
    for (int i = 0; i < 200 && n.client.screen().size() < c.shown.size(); ++i)
      ASSERT_TRUE(n.client.pump(50));
    EXPECT_EQ(n.client.screen(), c.shown) << testing::PrintToString(c.screen.substr(0, 16));
  }
}

TEST(TelnetLink, AHangUpIsSeen) {
  Negotiated n({});
  ASSERT_TRUE(n.ok);
  // Closing through the pair marks its end as closed, so the pair's destructor does not close it a
  // second time.
  n.pair.close_client();
  std::string keys;
  EXPECT_FALSE(n.link.wait_for_input(1000, keys));
  EXPECT_EQ(n.link.gone(), Stream::Gone::hangup);
}

// ---- The protocol fed raw bytes.

std::string iac(std::initializer_list<int> bytes) {
  std::string s = "\xff";
  for (const int b : bytes)
    s += static_cast<char>(b);
  return s;
}
// The payload goes in as it is. One that holds a 255 as data has to bring it doubled already, as
// naws does; this also lets a test put a bare command inside a subnegotiation.
std::string subnegotiation(int option, const std::string& payload) {
  return iac({TELNET_SB, option}) + payload + iac({TELNET_SE});
}
// Width, then height, high byte first. A byte of 255 is doubled so it is not taken for IAC:
// naws(255, 100) carries 00 FF FF 00 64, and naws(65535, 65535) carries eight bytes of FF.
std::string naws(int w, int h) {
  std::string p;
  for (const int b : {w >> 8, w & 0xFF, h >> 8, h & 0xFF}) {
    p += static_cast<char>(b);
    if (b == 0xFF)
      p += '\xff';
  }
  return subnegotiation(TELNET_TELOPT_NAWS, p);
}

TEST(Telnet, KeyBytesOutOfTheProtocol) {
  const std::string megabyte(1u << 20, 'A');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string keys;
  };
  // Strings holding a zero byte are built with an explicit length, since a plain literal would end
  // at the zero. The two halves "a\xff" and "b" are kept apart because b is a hex digit and would
  // join the escape.
  const std::vector<Case> cases = {
      {"CR LF is one Enter", {"a\r\nb"}, "a\rb"},
      {"CR NUL is one Enter", {std::string("\r\0x", 3)}, "\rx"},
      {"CR LF split between reads", {"\r", "\n"}, "\r"},
      {"two CRs, then LF", {"\r\r\n"}, "\r\r"},
      {"LF alone stays", {"\n"}, "\n"},
      {"IAC IP is the break key", {iac({TELNET_IP})}, "\x03"},
      {"IAC BRK is the break key", {iac({TELNET_BREAK})}, "\x03"},
      {"IAC IAC is 255",
       {"a" + iac({0xFF}) + "b"},
       "a\xff"
       "b"},
      {"IAC IAC split between reads", {"\xff", "\xff"}, "\xff"},
      {"other commands are nothing",
       {iac({TELNET_NOP}) + "a" + iac({TELNET_AYT}) + iac({TELNET_GA}) + "b"},
       "ab"},
      {"an unknown option's subnegotiation", {subnegotiation(99, "garbage\x03\r") + "z"}, "z"},
      {"a subnegotiation never ended is no key",
       {iac({TELNET_SB, 99}) + "garbage", "more garbage"},
       ""},
      {"a terminal type of a megabyte",
       {subnegotiation(TELNET_TELOPT_TTYPE, std::string(1, '\0') + megabyte) + "z"},
       "z"},
      {"a break inside a megabyte subnegotiation is not one",
       {subnegotiation(TELNET_TELOPT_TTYPE, megabyte + iac({TELNET_IP}) + megabyte) + "z"},
       "z"},
      {"a compression start from a client",
       {subnegotiation(TELNET_TELOPT_COMPRESS2, "") + "hello"},
       "hello"},
      {"a compression start split at its IAC SE",
       {iac({TELNET_SB, TELNET_TELOPT_COMPRESS2, 0xFF}), std::string("\xf0hello")},
       "hello"},
      {"a window size is no key", {naws(80, 25) + "k"}, "k"},
  };
  for (const Case& c : cases) {
    // One Telnet takes all the chunks of a case, so what it remembers between reads is under test:
    // a CR whose LF is still to come, an IAC without its command, an open subnegotiation.
    Telnet t(false);
    std::string keys;
    for (const std::string& chunk : c.chunks) {
      t.receive(chunk);
      // Taken after each chunk and added to keys, so a key handed out twice or held back past the
      // last chunk would both show.
      t.take_keys(keys);
    }
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST(Telnet, WindowSizesFromNaws) {
  struct Case {
    std::string wire;
    std::optional<WindowSize> size;
  };
  // A size with a zero in either dimension is ignored and does not wipe out an earlier good one:
  // 100 by 40 followed by 0 by 0 stays 100 by 40. Of two good sizes the later one counts.
  const std::vector<Case> cases = {
      {naws(80, 25), WindowSize{80, 25}},
      {naws(255, 100), WindowSize{255, 100}},
      {naws(65535, 65535), WindowSize{65535, 65535}},
      {naws(0, 0), std::nullopt},
      {naws(0, 25), std::nullopt},
      {naws(120, 0), std::nullopt},
      {subnegotiation(TELNET_TELOPT_NAWS, "\x00\x50\x00"), std::nullopt},
      {subnegotiation(TELNET_TELOPT_NAWS, std::string("\x00\x50\x00\x19\x00", 5)), std::nullopt},
      {naws(100, 40) + naws(0, 0), WindowSize{100, 40}},
      {naws(100, 40) + naws(90, 30), WindowSize{90, 30}},
  };
  for (const Case& c : cases) {
    Telnet t(false);
    t.receive(c.wire);
    EXPECT_EQ(t.window_size(), c.size) << testing::PrintToString(c.wire);
    // The flag goes up only for a size that was accepted, and taking it clears it. Two sizes
    // received together give one true, then false.
    EXPECT_EQ(t.take_resized(), c.size.has_value());
    EXPECT_FALSE(t.take_resized());
  }
}

TEST(Telnet, OutputOutsideBinaryModeWritesALoneCrAsCrNul) {
  struct Case {
    bool binary;
    std::string screen;
    std::string wire;
  };
  // Outside binary mode the last CR of "a\rb\r\n\r" gets its NUL at once, with no wait for a
  // possible LF in the next write: eight bytes on the wire. A 255 is doubled in either mode.
  const std::vector<Case> cases = {
      {true,
       "a\xff"
       "b",
       "a\xff\xff"
       "b"},
      {true, "a\rb\r\n", "a\rb\r\n"},
      {false, "a\rb\r\n\r", std::string("a\r\0b\r\n\r\0", 8)},
      {false, "\xff", "\xff\xff"},
  };
  for (const Case& c : cases) {
    Telnet t(false);
    // The client's DO BINARY is what switches our output to binary. The reply to it is taken and
    // thrown away below, so that wire holds the screen bytes alone.
    if (c.binary)
      t.receive(iac({TELNET_DO, TELNET_TELOPT_BINARY}));
    std::string wire;
    t.take_output(wire);
    wire.clear();
    t.send(c.screen);
    t.take_output(wire);
    EXPECT_EQ(wire, c.wire) << testing::PrintToString(c.screen);
  }
}

TEST(Telnet, OnANegotiatedConnectionItOnlyAnswers) {
  struct Case {
    const char* name;
    std::string wire;
    std::string replies;
  };
  // An answer is due only when a request changes an option's state. That is why a second DO ECHO
  // and a DONT ECHO for an echo that is off get none; answering those could keep two ends replying
  // to each other for ever.
  const std::vector<Case> cases = {
      {"asked to echo, it will", iac({TELNET_DO, TELNET_TELOPT_ECHO}),
       iac({TELNET_WILL, TELNET_TELOPT_ECHO})},
      {"asked again, no answer",
       iac({TELNET_DO, TELNET_TELOPT_ECHO}) + iac({TELNET_DO, TELNET_TELOPT_ECHO}),
       iac({TELNET_WILL, TELNET_TELOPT_ECHO})},
      {"offered the window size, it takes it", iac({TELNET_WILL, TELNET_TELOPT_NAWS}),
       iac({TELNET_DO, TELNET_TELOPT_NAWS})},
      // The session has begun: its terminal is what the BBS said.
      {"offered the terminal type, it takes it but does not ask",
       iac({TELNET_WILL, TELNET_TELOPT_TTYPE}), iac({TELNET_DO, TELNET_TELOPT_TTYPE})},
      {"asked for linemode, it will not", iac({TELNET_DO, TELNET_TELOPT_LINEMODE}),
       iac({TELNET_WONT, TELNET_TELOPT_LINEMODE})},
      {"offered an environment, it does not want it", iac({TELNET_WILL, TELNET_TELOPT_NEW_ENVIRON}),
       iac({TELNET_DONT, TELNET_TELOPT_NEW_ENVIRON})},
      {"told not to do what it does not, no answer", iac({TELNET_DONT, TELNET_TELOPT_ECHO}), ""},
      {"echo on, then off: acknowledged",
       iac({TELNET_DO, TELNET_TELOPT_ECHO}) + iac({TELNET_DONT, TELNET_TELOPT_ECHO}),
       iac({TELNET_WILL, TELNET_TELOPT_ECHO}) + iac({TELNET_WONT, TELNET_TELOPT_ECHO})},
  };
  for (const Case& c : cases) {
    Telnet t(false);
    std::string replies;
    // Taken before anything is received: built with false, Telnet must make no offers of its own.
    t.take_output(replies);
    EXPECT_EQ(replies, "") << c.name;
    t.receive(c.wire);
    t.take_output(replies);
    EXPECT_EQ(replies, c.replies) << c.name;
    EXPECT_TRUE(t.settled()) << c.name;
  }
}

TEST(Telnet, OptionLoopsGetNoMoreThanAnAnswerEach) {
  Telnet t(true);
  std::string wire;
  // Built with true, Telnet has opening offers queued. They are taken into a string of their own
  // so that they do not count as replies to the loop.
  t.take_output(wire);
  std::string loop;
  for (int i = 0; i < 500; ++i) {
    for (const int option : {TELNET_TELOPT_TTYPE, TELNET_TELOPT_ECHO, TELNET_TELOPT_NAWS})
      loop += iac({TELNET_WILL, option}) + iac({TELNET_WONT, option}) + iac({TELNET_DO, option}) +
              iac({TELNET_DONT, option});
  }
  t.receive(loop);
  std::string replies;
  t.take_output(replies);
  // The loop is 500 rounds of 12 commands of three bytes, 18000 bytes. An answer is as long as the
  // command it answers, so more than that would mean some command got more than one.
  EXPECT_LE(replies.size(), loop.size());
  const std::string ttype_send = subnegotiation(TELNET_TELOPT_TTYPE, "\x01");
  std::size_t asks = 0;
  for (std::size_t at = replies.find(ttype_send); at != std::string::npos;
       at = replies.find(ttype_send, at + 1))
    ++asks;
  EXPECT_LE(asks, Telnet::max_terminal_types);
  std::string keys;
  // After the flood an ordinary key must still come through, which shows the parser was not left
  // inside a command.
  t.receive("k");
  t.take_keys(keys);
  EXPECT_EQ(keys, "k");
}

// ---- The stream under the link.

TEST(Stream, ACallerWhoStopsReadingIsStalledAndItsQueueBounded) {
  SocketPair pair;
  Stream stream(pair.server, pair.server, {.queue_bytes = 64 * 1024, .stall_ms = 100});
  const std::string chunk(4096, 'x');
  // Writes 4 MB into a queue of 64 KB while nobody reads the other end. The surplus is dropped and
  // reported through take_overflowed, and write does not block.
  for (int i = 0; i < 1024; ++i)
    stream.write(chunk);
  EXPECT_LE(stream.queued(), 64u * 1024u);
  EXPECT_TRUE(stream.take_overflowed());
  std::string bytes;
  // The stall is noticed inside wait_for_input, which then returns false. A hundred waits of 50 ms
  // leave ample room for the limit of 100 ms.
  for (int i = 0; i < 100 && stream.wait_for_input(50, bytes); ++i) {
  }
  EXPECT_EQ(stream.gone(), Stream::Gone::stalled);
}

// What the caller has not taken counts wherever it waits: in our queue, in
// the kernel's buffers of a TCP connection (not acknowledged) or of a pipe
// (not read). Output outstanding for the stall limit with nothing taken is
// a stall; a caller who takes it as it comes is no stall, however long.
TEST(Stream, OutputTheCallerHasNotTakenForTheStallLimitIsAStallWhateverTheBuffers) {
  enum class Line { tcp, pipe };
  struct Case {
    const char* name;
    Line line;
    bool reads;
    Stream::Gone gone;
  };
  const Case cases[] = {
      {"tcp, not read", Line::tcp, false, Stream::Gone::stalled},
      {"tcp, read", Line::tcp, true, Stream::Gone::no},
      {"pipe, not read", Line::pipe, false, Stream::Gone::stalled},
      {"pipe, read", Line::pipe, true, Stream::Gone::no},
  };
  for (const Case& c : cases) {
    LoopbackPair tcp(4096);
    // A stdio door's: the caller's input on one pipe (nothing comes), the
    // screen on another.
    int in[2] = {-1, -1}, screen_pipe[2] = {-1, -1};
    // The write end in[1] is kept open though nothing is written to it: closed, it would give the
    // stream an end of input, and the pipe cases would end in a hangup.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(screen_pipe, O_CLOEXEC), 0);
    const bool on_tcp = c.line == Line::tcp;
    const int out = on_tcp ? tcp.server : screen_pipe[1];
    const int far = on_tcp ? tcp.client : screen_pipe[0];
    ASSERT_GE(out, 0) << c.name;
    {
      Stream stream(on_tcp ? out : in[0], out, {.stall_ms = 200});
      // 48 KB a little at a time, which either kernel buffer takes whole:
      // our queue stays empty.
      const std::string screen(4 * 1024, 'x');
      std::string bytes;
      // Writing stops after 12 rounds and the waiting goes on for 28 more, about 700 ms against a
      // limit of 200. A caller who reads must survive that quiet stretch, as nothing is
      // outstanding; one who does not is stalled within it.
      for (int i = 0; i < 40 && stream.gone() == Stream::Gone::no; ++i) {
        if (i < 12)
          stream.write(screen);
        if (c.reads) {
          std::string got(64 * 1024, '\0');
          // Reads until poll finds nothing more, so that no byte is left outstanding when the
          // stream looks next. The zero timeout keeps read from blocking.
          for (ssize_t n = 1; n > 0;) {
            pollfd p{far, POLLIN, 0};
            n = ::poll(&p, 1, 0) == 1 ? ::read(far, got.data(), got.size()) : 0;
          }
        }
        stream.wait_for_input(25, bytes);
      }
      EXPECT_EQ(stream.gone(), c.gone) << c.name;
    }
    for (const int fd : {in[0], in[1], screen_pipe[0], screen_pipe[1]})
      ::close(fd);
  }
}

// A byte on the wake descriptor (the ending signals' pipe) ends a wait for
// the caller's keys; it is read away, the caller's bytes that came with it
// kept. Waiting for output to leave does not take it.
TEST(Stream, TheWakeDescriptorEndsAWaitForInputAndIsReadAway) {
  SocketPair pair;
  int wake[2];
  ASSERT_EQ(::pipe2(wake, O_NONBLOCK), 0);
  // Looks at the pipe without reading from it, so the check itself does not take the byte away.
  const auto wake_waiting = [&] {
    pollfd p{wake[0], POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  {
    Stream stream(pair.server, pair.server);
    stream.wake_on(wake[0]);
    ASSERT_EQ(::write(wake[1], "", 1), 1);
    stream.write("screen");
    // Nobody reads pair.client, so drain is content once the bytes have left the stream's own
    // queue.
    EXPECT_TRUE(stream.drain(1000));
    EXPECT_TRUE(wake_waiting());
    std::string bytes;
    // True with no bytes is a valid result: the wait was ended by the wake, and the caller is
    // still there. Code that calls this must not take an empty read for a hangup.
    EXPECT_TRUE(stream.wait_for_input(2000, bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(wake_waiting());
    EXPECT_EQ(stream.gone(), Stream::Gone::no);

    ASSERT_EQ(::write(pair.client, "k", 1), 1);
    ASSERT_EQ(::write(wake[1], "", 1), 1);
    // The wake may end a wait before the key has been read, so several waits are allowed; none of
    // them may report the caller gone.
    for (int i = 0; i < 10 && bytes.empty(); ++i)
      EXPECT_TRUE(stream.wait_for_input(2000, bytes));
    EXPECT_EQ(bytes, "k");
    EXPECT_FALSE(wake_waiting());
  }
  ::close(wake[0]);
  ::close(wake[1]);
}

TEST(Stream, AStdioDoorReadsOneDescriptorAndWritesAnother) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  {
    Stream stream(in[0], out[1]);
    ASSERT_EQ(::write(in[1], "ab", 2), 2);
    std::string bytes;
    ASSERT_TRUE(stream.wait_for_input(1000, bytes));
    EXPECT_EQ(bytes, "ab");
    stream.write("screen");
    ASSERT_TRUE(stream.drain(1000));
    char got[16] = {};
    ASSERT_EQ(::read(out[0], got, sizeof got), 6);
    EXPECT_EQ(std::string(got, 6), "screen");
    ::close(in[1]);
    // With its write end closed the input pipe reports end of file, which counts as a hangup even
    // though the screen's pipe is still open.
    EXPECT_FALSE(stream.wait_for_input(1000, bytes));
    EXPECT_EQ(stream.gone(), Stream::Gone::hangup);
  }
  // in[1] is left out because it was closed above.
  for (const int fd : {in[0], out[0], out[1]})
    ::close(fd);
}

}  // namespace
