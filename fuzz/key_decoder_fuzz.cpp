// The key decoder fed any bytes with any timing: it must not crash, must
// only ever give keys the program can read, and must never stay in the
// middle of a sequence once its time is up.
//
// The input is chunks: a header byte, then up to 31 bytes that arrive
// together. The header's low five bits are the chunk's length, its high
// three bits how long before the chunk nothing came.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/terminal/key_decoder.hpp"

namespace {

using host::terminal::KeyDecoder;

constexpr std::int64_t timeout = KeyDecoder::escape_timeout_ms;
constexpr std::array<std::int64_t, 8> gaps = {
    0, 1, 2, timeout - 1, timeout, timeout + 1, 10 * timeout, 1'000'000};

void require(bool ok) {
  if (!ok)
    std::abort();
}

void check(const std::vector<machine::Key>& keys) {
  for (const machine::Key& k : keys) {
    require(k.code_count() == 1 || k.code_count() == 2);
    if (k.code_count() == 2)
      require(k.code(0) == 0 && machine::is_scan_code(k.code(1)));
  }
}

void run(const std::uint8_t* data, std::size_t size, host::terminal::KeyForms forms) {
  KeyDecoder d(forms);
  std::vector<machine::Key> keys;
  std::int64_t now = 0;
  std::size_t bytes_fed = 0;
  std::int64_t last_fed_at = 0;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t header = data[i++];
    now += gaps[header >> 5];
    d.expire(now, keys);
    for (std::size_t n = header & 31u; n > 0 && i < size; --n, ++i) {
      d.feed(data[i], now, keys);
      ++bytes_fed;
      last_fed_at = now;
    }
    check(keys);
    if (const auto due = d.deadline())
      require(*due == last_fed_at + timeout);
  }
  // Time enough, and nothing waits any more: no sequence hangs.
  d.expire(now + timeout, keys);
  require(!d.deadline().has_value());
  check(keys);
  // A byte gives one key at most: its own, or an Escape that it ended.
  require(keys.size() <= bytes_fed);
}

}  // namespace

// Each input is read with today's terminals' forms and with BBS terminals'.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run(data, size, host::terminal::KeyForms::terminal);
  run(data, size, host::terminal::KeyForms::bbs);
  return 0;
}
