#pragma once
// Telnet with one caller, through libtelnet: the options a full-screen
// program needs, the caller's keys out of the protocol, the caller's screen
// into it. No I/O of its own: bytes off the wire go in, bytes for the wire
// and key bytes come out, so a test or a fuzzer drives it directly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace host::caller {

struct WindowSize {
  int columns = 0;
  int rows = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

class Telnet {
 public:
  // Asking for a terminal type again stops after this many answers, so a
  // client that names a new type each time cannot keep us asking.
  static constexpr std::size_t max_terminal_types = 8;
  // A terminal type is kept to this many characters.
  static constexpr std::size_t max_terminal_type_length = 40;

  // `negotiate`: offer and ask for the options ourselves (a caller straight
  // off the network). Without it the options are only answered, for a
  // connection a BBS has already negotiated.
  explicit Telnet(bool negotiate = true);
  ~Telnet();
  Telnet(const Telnet&) = delete;
  Telnet& operator=(const Telnet&) = delete;

  // Bytes as they came off the wire.
  void receive(std::string_view wire);
  // Bytes for the caller's screen; every 0xFF goes out escaped.
  void send(std::string_view screen);

  // What is to go on the wire since the last take, appended to `into`.
  void take_output(std::string& into);
  // The caller's key bytes since the last take, appended to `into`, in the
  // order they came: CR LF and CR NUL as one 13, IAC IP and IAC BRK as the
  // break key's 3, IAC IAC as 255; no byte of a command or subnegotiation.
  void take_keys(std::string& into);

  // The caller's window as NAWS last gave it; empty until a usable size came
  // (a width or height of 0 says the client does not know).
  std::optional<WindowSize> window_size() const { return window_size_; }
  // Whether the window size changed since the last call.
  bool take_resized();
  // The terminal types the client named, in order, each once.
  const std::vector<std::string>& terminal_types() const { return terminal_types_; }
  // Whether the types named so far decide all that the types are for, so
  // that none need be asked for after them.
  using TypesDecide = std::function<bool(const std::vector<std::string>& types)>;
  // The list is asked for no further than `decided` says (by default to
  // its end).
  void ask_types_until(TypesDecide decided) { types_decided_ = std::move(decided); }
  // Every question asked has its answer: the terminal types are all known
  // (or refused) and the window size came (or was refused).
  bool settled() const { return types_settled_ && size_settled_; }

 private:
  static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
  void handle(const telnet_event_t& event);
  void negotiation(int type, unsigned char option);
  void option_changed(bool client_side, unsigned char option, bool on);
  void data(std::string_view bytes);
  void key(char byte);
  void terminal_type(const char* name);
  void window(std::string_view subnegotiation);

  // Each option on our side and the client's: off, asked for, on.
  enum class Side : std::uint8_t { no, asked, yes };
  struct OptionState {
    Side us = Side::no;
    Side him = Side::no;
  };

  telnet_t* telnet_ = nullptr;
  std::array<OptionState, 256> options_{};
  std::string output_;
  std::string keys_;
  std::optional<WindowSize> window_size_;
  bool resized_ = false;
  std::vector<std::string> terminal_types_;
  TypesDecide types_decided_;
  std::string last_type_;
  std::size_t type_requests_ = 0;
  bool types_settled_;
  bool size_settled_;
  // The last key byte was a CR: a LF or NUL right after it is part of it.
  bool after_cr_ = false;
  // A subnegotiation too long for libtelnet's buffer: libtelnet gives up on
  // it and reads on as if it were data, so its bytes are dropped here until
  // the IAC SE that ends it.
  bool skipping_subnegotiation_ = false;
  // The last byte given to libtelnet was an IAC, and the compression start
  // libtelnet just made is to be undone.
  bool last_fed_iac_ = false;
  bool compression_started_ = false;
  // The client takes our output as binary; without that, a CR goes out as
  // CR NUL where no LF follows it.
  bool binary_out_ = false;
};

}  // namespace host::caller
