#include "host/caller/telnet.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <libtelnet.h>

namespace host::caller {

namespace {

// libtelnet parses; which options we take up is decided here, so that a
// refusal of ours is seen (libtelnet's own negotiation reports none). We
// offer ECHO (the program draws every character itself, so the client must
// not echo), SGA (characters, not lines) and BINARY (code page 437 uses all
// 256 codes); we ask the client for BINARY, NAWS (its window, for the
// renderer) and TTYPE (its terminal, for the encoding).
constexpr telnet_telopt_t no_options[] = {{-1, 0, 0}};

constexpr bool we_offer(int option) {
  return option == TELNET_TELOPT_ECHO || option == TELNET_TELOPT_SGA ||
         option == TELNET_TELOPT_BINARY;
}
constexpr bool we_accept(int option) {
  return option == TELNET_TELOPT_BINARY || option == TELNET_TELOPT_NAWS ||
         option == TELNET_TELOPT_TTYPE;
}

constexpr char break_key = 3;
constexpr std::string_view overflow_message = "buffer size limit";

std::string terminal_type_of(const char* name) {
  std::string type;
  for (const char* c = name; *c != '\0' && type.size() < Telnet::max_terminal_type_length; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    // A name is printable ASCII; anything else is not kept.
    if (byte >= 0x20 && byte < 0x7F)
      type += static_cast<char>(std::tolower(byte));
  }
  return type;
}

}  // namespace

Telnet::Telnet(bool negotiate)
    : telnet_(telnet_init(no_options, &Telnet::on_event, TELNET_FLAG_PROXY, this)),
      types_settled_(!negotiate),
      size_settled_(!negotiate) {
  if (!negotiate)
    return;
  for (const int option : {TELNET_TELOPT_ECHO, TELNET_TELOPT_SGA, TELNET_TELOPT_BINARY}) {
    options_[option].us = Side::asked;
    telnet_negotiate(telnet_, TELNET_WILL, static_cast<unsigned char>(option));
  }
  for (const int option : {TELNET_TELOPT_BINARY, TELNET_TELOPT_NAWS, TELNET_TELOPT_TTYPE}) {
    options_[option].him = Side::asked;
    telnet_negotiate(telnet_, TELNET_DO, static_cast<unsigned char>(option));
  }
}

Telnet::~Telnet() {
  telnet_free(telnet_);
}

void Telnet::receive(std::string_view wire) {
  // libtelnet takes IAC SB COMPRESS2 IAC SE from anyone as the start of a
  // compressed stream and inflates all that follows, which from a client is
  // never so: the bytes are fed up to each IAC SE at a time, and after a
  // compression start a fresh libtelnet reads on.
  constexpr std::string_view iac_se = "\xff\xf0";
  while (!wire.empty()) {
    std::size_t end = wire.find(iac_se);
    end = end == std::string_view::npos ? wire.size() : end + iac_se.size();
    if (last_fed_iac_ && wire.front() == iac_se[1])
      end = 1;
    telnet_recv(telnet_, wire.data(), end);
    last_fed_iac_ = wire[end - 1] == iac_se[0];
    wire.remove_prefix(end);
    if (compression_started_) {
      compression_started_ = false;
      telnet_free(telnet_);
      telnet_ = telnet_init(no_options, &Telnet::on_event, TELNET_FLAG_PROXY, this);
    }
  }
}

void Telnet::send(std::string_view screen) {
  if (binary_out_) {
    telnet_send(telnet_, screen.data(), screen.size());
    return;
  }
  // Outside binary mode a CR alone is written CR NUL, or the client may
  // wait for the byte that says what the CR was.
  std::string nvt;
  nvt.reserve(screen.size() + 8);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    nvt += screen[i];
    if (screen[i] == '\r' && (i + 1 == screen.size() || screen[i + 1] != '\n'))
      nvt += '\0';
  }
  telnet_send(telnet_, nvt.data(), nvt.size());
}

void Telnet::take_output(std::string& into) {
  into += output_;
  output_.clear();
}

void Telnet::take_keys(std::string& into) {
  into += keys_;
  keys_.clear();
}

bool Telnet::take_resized() {
  return std::exchange(resized_, false);
}

void Telnet::on_event(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<Telnet*>(self)->handle(*event);
}

void Telnet::handle(const telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_DATA:
      if (!skipping_subnegotiation_)
        data({event.data.buffer, event.data.size});
      return;
    case TELNET_EV_SEND:
      output_.append(event.data.buffer, event.data.size);
      return;
    case TELNET_EV_IAC:
      if (event.iac.cmd == TELNET_SE) {
        skipping_subnegotiation_ = false;
      } else if ((event.iac.cmd == TELNET_IP || event.iac.cmd == TELNET_BREAK) &&
                 !skipping_subnegotiation_) {
        after_cr_ = false;
        keys_ += break_key;
      }
      return;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      negotiation(event.type, event.neg.telopt);
      return;
    case TELNET_EV_TTYPE:
      if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name != nullptr)
        terminal_type(event.ttype.name);
      return;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == TELNET_TELOPT_NAWS)
        window({event.sub.buffer, event.sub.size});
      return;
    case TELNET_EV_COMPRESS:
      if (event.compress.state == 1)
        compression_started_ = true;
      return;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      // libtelnet leaves the error code of its warnings unset: the overflow
      // of its subnegotiation buffer is known by its message.
      if (event.error.msg != nullptr &&
          std::string_view(event.error.msg).find(overflow_message) != std::string_view::npos)
        skipping_subnegotiation_ = true;
      return;
    default:
      return;
  }
}

// One answer at most to each message, and none to a message that changes
// nothing (RFC 1143): a client that toggles an option gets no loop going.
void Telnet::negotiation(int type, unsigned char option) {
  OptionState& state = options_[option];
  const bool client_side = type == TELNET_EV_WILL || type == TELNET_EV_WONT;
  Side& side = client_side ? state.him : state.us;
  const bool wanted = client_side ? we_accept(option) : we_offer(option);
  const unsigned char yes = client_side ? TELNET_DO : TELNET_WILL;
  const unsigned char no = client_side ? TELNET_DONT : TELNET_WONT;
  const bool enable = type == TELNET_EV_WILL || type == TELNET_EV_DO;
  if (enable) {
    if (side == Side::yes)
      return;
    if (!wanted) {
      telnet_negotiate(telnet_, no, option);
      return;
    }
    if (side == Side::no)
      telnet_negotiate(telnet_, yes, option);
    side = Side::yes;
  } else {
    if (side == Side::no)
      return;
    if (side == Side::yes)
      telnet_negotiate(telnet_, no, option);
    side = Side::no;
  }
  option_changed(client_side, option, enable);
}

void Telnet::option_changed(bool client_side, unsigned char option, bool on) {
  if (!client_side) {
    if (option == TELNET_TELOPT_BINARY)
      binary_out_ = on;
    return;
  }
  if (option == TELNET_TELOPT_TTYPE) {
    if (!on) {
      types_settled_ = true;
    } else if (!types_settled_ && type_requests_ == 0) {
      ++type_requests_;
      telnet_ttype_send(telnet_);
    }
  }
  if (option == TELNET_TELOPT_NAWS && !on)
    size_settled_ = true;
}

void Telnet::data(std::string_view bytes) {
  for (const char byte : bytes) {
    if (after_cr_ && (byte == '\n' || byte == '\0')) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = byte == '\r';
    keys_ += byte;
  }
}

void Telnet::terminal_type(const char* name) {
  if (types_settled_)
    return;
  std::string type = terminal_type_of(name);
  // The list has come round: the same name twice (its end), or the first
  // name again (a client that starts over).
  const bool repeated = type.empty() || type == last_type_ ||
                        (!terminal_types_.empty() && type == terminal_types_.front());
  if (!repeated &&
      std::find(terminal_types_.begin(), terminal_types_.end(), type) == terminal_types_.end())
    terminal_types_.push_back(type);
  last_type_ = std::move(type);
  if (repeated || type_requests_ >= max_terminal_types ||
      (types_decided_ && types_decided_(terminal_types_))) {
    types_settled_ = true;
    return;
  }
  ++type_requests_;
  telnet_ttype_send(telnet_);
}

void Telnet::window(std::string_view subnegotiation) {
  if (subnegotiation.size() != 4)
    return;
  auto word = [&](std::size_t i) {
    return static_cast<int>(static_cast<unsigned char>(subnegotiation[i])) << 8 |
           static_cast<unsigned char>(subnegotiation[i + 1]);
  };
  size_settled_ = true;
  const WindowSize size{word(0), word(2)};
  if (size.columns == 0 || size.rows == 0 || size == window_size_)
    return;
  window_size_ = size;
  resized_ = true;
}

}  // namespace host::caller
