#include "host/terminal/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "machine/cp437.hpp"

namespace host::terminal {

namespace {

using machine::Key;
using machine::ScanCode;
using State = KeyDecoder::State;

constexpr Key scan(ScanCode s) {
  return Key::extended(s);
}
constexpr Key function_key(int n) {
  return Key::extended(machine::function_key(n));
}
constexpr std::uint8_t escape = 0x1B;
constexpr Key back_tab = Key::extended(ScanCode::back_tab);

// ---- Byte classes: what a byte can be, whatever the state.

enum ByteClass : std::uint8_t {
  c_control,       // C0 controls but ESC and NUL
  c_nul,           // NUL
  c_escape,        // ESC
  c_digit,         // 0-9
  c_separator,     // ; and :
  c_private,       // < = > ?, which open sequences no key sends
  c_intermediate,  // space to / but $
  c_dollar,        // $, rxvt's final for a shifted key
  c_bracket,       // [
  c_letter_o,      // O
  c_final,         // the other bytes @ to ~
  c_delete,        // DEL
  c_continuation,  // UTF-8 10xxxxxx
  c_lead_2,        // UTF-8 lead of a 2-byte sequence
  c_lead_3,
  c_lead_4,
  c_invalid,  // bytes UTF-8 never uses
  class_count,
};

// Later ranges override earlier ones.
struct ByteRange {
  int first, last;
  ByteClass byte_class;
};
constexpr ByteRange byte_ranges[] = {
    {0x00, 0x1F, c_control},      {0x00, 0x00, c_nul},     {0x1B, 0x1B, c_escape},
    {0x20, 0x2F, c_intermediate}, {'$', '$', c_dollar},    {'0', '9', c_digit},
    {':', ';', c_separator},      {'<', '?', c_private},   {0x40, 0x7E, c_final},
    {'[', '[', c_bracket},        {'O', 'O', c_letter_o},  {0x7F, 0x7F, c_delete},
    {0x80, 0xBF, c_continuation}, {0xC0, 0xC1, c_invalid}, {0xC2, 0xDF, c_lead_2},
    {0xE0, 0xEF, c_lead_3},       {0xF0, 0xF4, c_lead_4},  {0xF5, 0xFF, c_invalid},
};

constexpr std::array<ByteClass, 256> byte_classes = [] {
  std::array<ByteClass, 256> t{};
  for (const ByteRange& r : byte_ranges) {
    for (int b = r.first; b <= r.last; ++b)
      t[static_cast<std::size_t>(b)] = r.byte_class;
  }
  return t;
}();

// ---- The state machine: for each state and byte class, what to do and where to go.

enum Action : std::uint8_t {
  a_none,
  a_key,                // the key of a plain byte (ground)
  a_drop,               // a byte no key sends alone
  a_begin,              // clear the parameters of a new sequence
  a_digit,              // a parameter digit
  a_separator,          // the next parameter
  a_foreign,            // a byte only sequences no key sends have
  a_csi,                // CSI final byte
  a_letter,             // SS3 final byte
  a_linux,              // ESC [ [ final byte
  a_escape_then_byte,   // ESC and a byte of its own
  a_escapes_then_byte,  // ESC ESC and a byte of its own
  a_escape_stays,       // ESC ESC ESC: one Escape, two still open
  a_abandon_then_byte,  // a byte that breaks off a sequence, then taken afresh
  a_utf8_lead,          // UTF-8 lead
  a_utf8_next,          // UTF-8 continuation
  a_cp437,              // a byte from 0x80 up as its code page 437 code (BBS forms)
  a_doorway,            // the scan code after a DoorWay NUL (BBS forms)
};

struct Transition {
  Action action = a_none;
  State next = State::ground;
};

constexpr std::size_t state_count = static_cast<std::size_t>(State::doorway) + 1;
using Row = std::array<Transition, class_count>;

constexpr Row filled(Transition t) {
  Row r{};
  r.fill(t);
  return r;
}

constexpr std::array<Row, state_count> make_transitions(KeyForms forms) {
  std::array<Row, state_count> t{};
  auto row = [&t](State s) -> Row& { return t[static_cast<std::size_t>(s)]; };

  Row& ground = row(State::ground);
  ground = filled({a_key, State::ground});
  ground[c_escape] = {a_none, State::escape};
  ground[c_continuation] = {a_drop, State::ground};
  ground[c_invalid] = {a_drop, State::ground};
  ground[c_lead_2] = {a_utf8_lead, State::utf8};
  ground[c_lead_3] = {a_utf8_lead, State::utf8};
  ground[c_lead_4] = {a_utf8_lead, State::utf8};

  Row& esc = row(State::escape);
  esc = filled({a_escape_then_byte, State::ground});
  esc[c_escape] = {a_none, State::escape_escape};
  esc[c_bracket] = {a_begin, State::csi_start};
  esc[c_letter_o] = {a_begin, State::ss3};

  Row& esc_esc = row(State::escape_escape);
  esc_esc = filled({a_escapes_then_byte, State::ground});
  esc_esc[c_escape] = {a_escape_stays, State::escape_escape};
  esc_esc[c_bracket] = {a_begin, State::csi_start};
  esc_esc[c_letter_o] = {a_begin, State::ss3};

  // Parameters, then a final byte; anything outside that grammar breaks the
  // sequence off and is taken as a byte of its own.
  Row& csi = row(State::csi);
  csi = filled({a_abandon_then_byte, State::ground});
  csi[c_digit] = {a_digit, State::csi};
  csi[c_separator] = {a_separator, State::csi};
  csi[c_private] = {a_foreign, State::csi};
  csi[c_intermediate] = {a_foreign, State::csi};
  csi[c_dollar] = {a_csi, State::ground};
  csi[c_bracket] = {a_csi, State::ground};
  csi[c_letter_o] = {a_csi, State::ground};
  csi[c_final] = {a_csi, State::ground};
  Row& csi_start = row(State::csi_start);
  csi_start = csi;
  csi_start[c_bracket] = {a_none, State::linux_function};

  Row& linux_function = row(State::linux_function);
  linux_function = filled({a_abandon_then_byte, State::ground});
  for (ByteClass c : {c_dollar, c_bracket, c_letter_o, c_final, c_digit, c_separator, c_private,
                      c_intermediate}) {
    linux_function[c] = {a_linux, State::ground};
  }

  Row& ss3 = row(State::ss3);
  ss3 = filled({a_abandon_then_byte, State::ground});
  ss3[c_digit] = {a_digit, State::ss3};
  ss3[c_separator] = {a_separator, State::ss3};
  ss3[c_private] = {a_foreign, State::ss3};
  ss3[c_intermediate] = {a_foreign, State::ss3};
  ss3[c_dollar] = {a_letter, State::ground};
  ss3[c_bracket] = {a_letter, State::ground};
  ss3[c_letter_o] = {a_letter, State::ground};
  ss3[c_final] = {a_letter, State::ground};

  Row& utf8 = row(State::utf8);
  utf8 = filled({a_abandon_then_byte, State::ground});
  utf8[c_continuation] = {a_utf8_next, State::utf8};

  if (forms == KeyForms::bbs) {
    for (ByteClass c : {c_continuation, c_lead_2, c_lead_3, c_lead_4, c_invalid})
      ground[c] = {a_cp437, State::ground};
    ground[c_nul] = {a_none, State::doorway};
    row(State::doorway) = filled({a_doorway, State::ground});
  }
  return t;
}

constexpr auto terminal_transitions = make_transitions(KeyForms::terminal);
constexpr auto bbs_transitions = make_transitions(KeyForms::bbs);

// How many Escape keys a state stands for when its time runs out.
constexpr std::array<std::uint8_t, state_count> escapes_on_expiry = {0, 1, 2, 0, 0, 0, 0, 0, 0};

// ---- What the keys are.

// A plain byte: control codes and ASCII as themselves, DEL as Backspace, NUL
// (Ctrl-Space, Ctrl-@) as the BIOS gives Ctrl-@.
constexpr std::array<Key, 128> plain_keys = [] {
  std::array<Key, 128> t{};
  for (int b = 0; b < 128; ++b)
    t[static_cast<std::size_t>(b)] = Key::single(static_cast<std::uint8_t>(b));
  t[0x00] = Key::extended(ScanCode::ctrl_at);
  t[0x7F] = Key::single(0x08);
  return t;
}();

// Keys named by a final letter, after CSI or SS3, with no number but 1
// before the modifier: xterm, VTE, Konsole, tmux, the Linux console; a b c d
// are rxvt's shifted (CSI) and controlled (SS3) arrows.
constexpr std::array<std::optional<Key>, 128> letter_keys = [] {
  std::array<std::optional<Key>, 128> t{};
  t['A'] = t['a'] = scan(ScanCode::up);
  t['B'] = t['b'] = scan(ScanCode::down);
  t['C'] = t['c'] = scan(ScanCode::right);
  t['D'] = t['d'] = scan(ScanCode::left);
  t['H'] = scan(ScanCode::home);
  t['F'] = scan(ScanCode::end);
  t['P'] = function_key(1);
  t['Q'] = function_key(2);
  t['R'] = function_key(3);
  t['S'] = function_key(4);
  t['Z'] = back_tab;
  return t;
}();

// Keys named by a number before ~ (VT220 style), or before rxvt's ^ $ @
// that carry Ctrl, Shift and both.
constexpr std::array<std::optional<Key>, 25> numbered_keys = [] {
  std::array<std::optional<Key>, 25> t{};
  t[1] = t[7] = scan(ScanCode::home);  // 7: rxvt
  t[2] = scan(ScanCode::insert);
  t[3] = scan(ScanCode::del);
  t[4] = t[8] = scan(ScanCode::end);  // 8: rxvt
  t[5] = scan(ScanCode::page_up);
  t[6] = scan(ScanCode::page_down);
  for (int n = 1; n <= 5; ++n)
    t[static_cast<std::size_t>(10 + n)] = function_key(n);  // 11~ to 15~
  for (int n = 6; n <= 10; ++n)
    t[static_cast<std::size_t>(11 + n)] = function_key(n);  // 17~ to 21~
  t[23] = scan(ScanCode::f11);
  t[24] = scan(ScanCode::f12);
  return t;
}();

// The Linux console's F1 to F5: ESC [ [ A to E.
constexpr std::array<std::optional<Key>, 128> linux_function_keys = [] {
  std::array<std::optional<Key>, 128> t{};
  for (int n = 1; n <= 5; ++n)
    t[static_cast<std::size_t>('A' + n - 1)] = function_key(n);
  return t;
}();

// What SyncTERM and ANSI-BBS terminals send after CSI where today's
// terminals send something else: End, PgUp and PgDn as letters (Home is
// ESC [ H for both).
constexpr std::array<std::optional<Key>, 128> bbs_letter_keys = [] {
  std::array<std::optional<Key>, 128> t{};
  t['K'] = scan(ScanCode::end);
  t['V'] = scan(ScanCode::page_up);
  t['U'] = scan(ScanCode::page_down);
  return t;
}();

// The scan codes a DoorWay terminal sends after a NUL: the keys without a
// character that the program's keyboard has.
constexpr std::array<std::optional<Key>, 256> doorway_keys = [] {
  std::array<std::optional<Key>, 256> t{};
  for (const ScanCode s : machine::scan_codes)
    t[static_cast<std::size_t>(s)] = scan(s);
  return t;
}();

constexpr bool is_numbered_final(std::uint8_t b) {
  return b == '~' || b == '^' || b == '$' || b == '@';
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::int64_t now_ms, std::vector<Key>& keys) {
  last_byte_ms_ = now_ms;
  const auto& transitions = forms_ == KeyForms::bbs ? bbs_transitions : terminal_transitions;
  const Transition t = transitions[static_cast<std::size_t>(state_)][byte_classes[byte]];
  state_ = t.next;
  run(t.action, byte, keys);
}

void KeyDecoder::expire(std::int64_t now_ms, std::vector<Key>& keys) {
  const auto due = deadline();
  if (!due || now_ms < *due)
    return;
  for (int i = 0; i < escapes_on_expiry[static_cast<std::size_t>(state_)]; ++i)
    keys.push_back(Key::single(escape));
  // A NUL alone is Ctrl-@, as from any terminal.
  if (state_ == State::doorway)
    keys.push_back(plain_keys[0x00]);
  state_ = State::ground;
}

std::optional<std::int64_t> KeyDecoder::deadline() const {
  if (state_ == State::ground)
    return std::nullopt;
  return last_byte_ms_ + escape_timeout_ms;
}

void KeyDecoder::run(std::uint8_t action, std::uint8_t byte, std::vector<Key>& keys) {
  // The byte taken afresh lands in the ground state, whose actions never
  // take a byte afresh again: each byte is looked at twice at most.
  auto afresh = [&] {
    const auto& transitions = forms_ == KeyForms::bbs ? bbs_transitions : terminal_transitions;
    const Transition t = transitions[0][byte_classes[byte]];
    state_ = t.next;
    run(t.action, byte, keys);
  };
  switch (action) {
    case a_none:
    case a_drop:
      return;
    case a_key:
      keys.push_back(plain_keys[byte & 0x7F]);
      return;
    case a_cp437:
      keys.push_back(Key::single(byte));
      return;
    case a_doorway:
      if (doorway_keys[byte])
        keys.push_back(*doorway_keys[byte]);
      return;
    case a_begin:
      parameters_[0] = parameters_[1] = 0;
      parameter_count_ = 0;
      foreign_ = false;
      return;
    case a_digit:
      if (parameter_count_ == 0)
        parameter_count_ = 1;
      if (parameter_count_ <= 2) {
        std::uint16_t& p = parameters_[parameter_count_ - 1];
        p = static_cast<std::uint16_t>(std::min(p * 10 + (byte - '0'), 9999));
      }
      return;
    case a_separator:
      // A separator first means an empty first parameter before it.
      parameter_count_ =
          static_cast<std::uint8_t>(parameter_count_ == 0 ? 2 : parameter_count_ + 1);
      if (parameter_count_ > 2) {
        parameter_count_ = 3;
        foreign_ = true;
      }
      return;
    case a_foreign:
      foreign_ = true;
      return;
    case a_csi:
      finish_csi(byte, keys);
      return;
    case a_letter:
      // After SS3 any number is a modifier (old Konsole: ESC O 2 P).
      if (!foreign_)
        finish_letter(byte, keys);
      return;
    case a_linux:
      finish_linux(byte, keys);
      return;
    case a_escape_then_byte:
      keys.push_back(Key::single(escape));
      afresh();
      return;
    case a_escapes_then_byte:
      keys.push_back(Key::single(escape));
      keys.push_back(Key::single(escape));
      afresh();
      return;
    case a_escape_stays:
      keys.push_back(Key::single(escape));
      return;
    case a_abandon_then_byte:
      afresh();
      return;
    case a_utf8_lead:
      utf8_.reset();
      utf8_.feed(byte);
      return;
    case a_utf8_next: {
      const auto step = utf8_.feed(byte);
      if (step.kind == machine::Utf8Decoder::Step::Kind::pending)
        return;
      state_ = State::ground;
      if (step.kind == machine::Utf8Decoder::Step::Kind::code_point) {
        if (const auto code = machine::typed_character(step.value))
          keys.push_back(Key::single(*code));
      }
      return;
    }
  }
}

void KeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<Key>& keys) {
  if (foreign_)
    return;
  if (is_numbered_final(final_byte)) {
    const std::uint16_t n = parameters_[0];
    if (parameter_count_ >= 1 && n < numbered_keys.size() && numbered_keys[n])
      keys.push_back(*numbered_keys[n]);
    return;
  }
  // The modifier, if any, comes second; a first number other than 1 names
  // something no key sends.
  if (parameters_[0] > 1)
    return;
  if (forms_ == KeyForms::bbs && final_byte < bbs_letter_keys.size() &&
      bbs_letter_keys[final_byte]) {
    keys.push_back(*bbs_letter_keys[final_byte]);
    return;
  }
  finish_letter(final_byte, keys);
}

void KeyDecoder::finish_letter(std::uint8_t final_byte, std::vector<Key>& keys) {
  if (final_byte >= letter_keys.size())
    return;
  if (const auto& key = letter_keys[final_byte])
    keys.push_back(*key);
}

void KeyDecoder::finish_linux(std::uint8_t final_byte, std::vector<Key>& keys) {
  if (final_byte < linux_function_keys.size() && linux_function_keys[final_byte])
    keys.push_back(*linux_function_keys[final_byte]);
}

}  // namespace host::terminal
