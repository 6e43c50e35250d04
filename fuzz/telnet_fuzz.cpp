// The telnet protocol fed what a client could send, well formed or not: it
// must not crash or hang, must answer each message once at most, and must
// hand the program exactly the caller's key bytes, never a byte of a
// command, a negotiation or a subnegotiation.
//
// The input is a script of pieces, each a type byte and its arguments, that
// is turned into the bytes on the wire and, beside them, the keys those bytes
// stand for. The first byte's low bit chooses whether the server negotiates.
// A piece of raw bytes makes the wire no longer a well-formed stream, and
// from there only the invariants that hold for any input are checked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/caller/telnet.hpp"

namespace {

using host::caller::Telnet;

constexpr unsigned char iac = 255, sb = 250, se = 240;
constexpr unsigned char commands[] = {241, 242, 243, 244, 245, 246, 247,
                                      248, 249, 239, 238, 237, 236};
// So that a case stays quick: a megabyte subnegotiation or two, not more.
constexpr std::size_t max_wire_bytes = 3u << 20;

void require(bool ok) {
  if (!ok)
    std::abort();
}

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t length(int bytes) {
    std::size_t n = 0;
    for (int i = 0; i < bytes; ++i)
      n = n << 8 | byte();
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A length: mostly short, so that a case stays quick; now and then long, up
// to `most`, past libtelnet's buffer for subnegotiations.
std::size_t sized(Script& s, std::size_t most) {
  const std::uint8_t pick = s.byte();
  return pick < 224 ? pick : s.length(3) % (most + 1);
}

// The caller's side: the wire in chunks, and the keys it means.
struct Wire {
  std::vector<std::string> chunks{1};
  std::string keys;
  bool well_formed = true;
  bool after_cr = false;
  std::size_t size = 0;

  void put(char c) {
    chunks.back() += c;
    ++size;
  }
  void put_escaped(char c) {
    put(c);
    if (static_cast<unsigned char>(c) == iac)
      put(c);
  }
  void data(char c) {
    put_escaped(c);
    if (after_cr && (c == '\n' || c == '\0')) {
      after_cr = false;
      return;
    }
    after_cr = c == '\r';
    keys += c;
  }
  void command(unsigned char c) {
    put(static_cast<char>(iac));
    put(static_cast<char>(c));
    if (c == 243 || c == 244) {  // BRK, IP: the break key
      after_cr = false;
      keys += '\x03';
    }
  }
  void subnegotiation(unsigned char option, const std::string& payload) {
    put(static_cast<char>(iac));
    put(static_cast<char>(sb));
    put(static_cast<char>(option));
    for (const char c : payload)
      put_escaped(c);
    put(static_cast<char>(iac));
    put(static_cast<char>(se));
  }
};

Wire wire_of(Script& s) {
  Wire w;
  while (s.more() && w.size < max_wire_bytes) {
    switch (s.byte() % 8) {
      case 0:
        for (std::size_t n = s.byte() % 32; n > 0; --n)
          w.data(static_cast<char>(s.byte()));
        break;
      case 1:
        w.command(commands[s.byte() % sizeof commands]);
        break;
      case 2:
        w.put(static_cast<char>(iac));
        w.put(static_cast<char>(251 + s.byte() % 4));  // WILL WONT DO DONT
        w.put(static_cast<char>(s.byte()));
        break;
      case 3: {
        // Any option but 255, whose place in a subnegotiation no one agrees on.
        const auto option = static_cast<unsigned char>(s.byte() % 255);
        std::string payload(sized(s, 70000), static_cast<char>(s.byte()));
        for (std::size_t i = 0; i < payload.size() && i < 8; ++i)
          payload[i] = static_cast<char>(s.byte());
        w.subnegotiation(option, payload);
        break;
      }
      case 4: {
        // NAWS, its sizes often at the ends of their range.
        std::string size;
        for (int i = 0; i < 2; ++i) {
          const std::uint8_t pick = s.byte();
          const unsigned v = pick < 64 ? 0 : pick < 128 ? 65535 : (s.length(2) & 0xFFFF);
          size += static_cast<char>(v >> 8);
          size += static_cast<char>(v & 0xFF);
        }
        w.subnegotiation(31, size);
        break;
      }
      case 5: {
        // TTYPE IS, up to a megabyte.
        const std::size_t n = sized(s, (1u << 20) + 1);
        w.subnegotiation(24, std::string(1, '\0') + std::string(n, static_cast<char>(s.byte())));
        break;
      }
      case 6:
        for (std::size_t n = s.byte() % 32; n > 0; --n)
          w.put(static_cast<char>(s.byte()));
        w.well_formed = false;
        break;
      case 7:
        w.chunks.emplace_back();
        break;
    }
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  Script script(data + 1, size - 1);
  const Wire wire = wire_of(script);

  Telnet telnet((data[0] & 1) != 0);
  std::string opening;
  telnet.take_output(opening);
  std::string keys, replies;
  for (const std::string& chunk : wire.chunks) {
    telnet.receive(chunk);
    telnet.take_keys(keys);
    telnet.take_output(replies);
  }

  if (wire.well_formed)
    require(keys == wire.keys);
  // One short answer to each message at most: no option loop, no flood.
  require(replies.size() <= 2 * wire.size + 16);
  require(telnet.terminal_types().size() <= Telnet::max_terminal_types);
  for (const std::string& type : telnet.terminal_types()) {
    require(!type.empty() && type.size() <= Telnet::max_terminal_type_length);
    for (const char c : type)
      require(c >= 0x20 && c < 0x7F);
  }
  if (const auto window = telnet.window_size())
    require(window->columns >= 1 && window->columns <= 65535 && window->rows >= 1 &&
            window->rows <= 65535);

  // Output still goes out escaped whatever came in.
  std::string out;
  telnet.send("\xff");
  telnet.take_output(out);
  require(out == "\xff\xff");
  return 0;
}
