#pragma once
// The hosts bmdinfo runs in, one row each: the option that names it, its
// lines in --help, the groups it belongs to (whose options apply to it), the
// defaults it differs in, and how it runs. The command line's exclusions,
// its "applies only to" refusals, the usage in --help and the dispatch all
// read this one table.

#include <cstddef>
#include <span>
#include <string_view>

#include "host/clocks.hpp"

namespace entry {

enum class HostKind {
  automatic,
  window,
  terminal,
  telnet,
  headless,
  serve,
  door,
  web,
  ssh,
  export_files
};
inline constexpr std::size_t host_kinds = 10;

// A set of hosts, one bit each.
using HostSet = unsigned;
constexpr HostSet bit(HostKind kind) {
  return 1u << static_cast<unsigned>(kind);
}

struct Settings;

struct Host {
  HostKind kind = HostKind::automatic;
  // The option that names it ("--window"); empty for plain `bmdinfo`.
  std::string_view option{};
  // What the option takes, in --help's host lines ("[HOST:]PORT") and in
  // its usage line ("ADDRESS"); empty for a flag.
  std::string_view argument{};
  std::string_view usage_argument{};
  // Its line in --help, continued lines apart by '\n'; empty: a host that
  // --help describes among the options, not in the usage.
  std::string_view summary{};
  // What a refusal calls it when the option applies to it however it was
  // reached ("the window": plain bmdinfo too, when it opens one).
  std::string_view name{};
  // A caller's host: the time limits apply. A caller's terminal: also the
  // encoding and the colours. A server: listens, with limits and a log.
  bool caller = false;
  bool caller_terminal = false;
  bool server = false;
  // Plain bmdinfo: the hosts it may turn out to be. One of them: what plain
  // bmdinfo's choice of it rests on ("a display is available"), which a
  // refusal of an option it does not take gives as the reason.
  HostSet may_become = 0;
  std::string_view chosen_when{};
  // A host given instead of these (--export is a headless run of its own):
  // no other host, and no option of these, may be given with it.
  HostSet stands_in_for = 0;
  // The clock without --clock.
  host::ClockKind clock = host::ClockKind::real;
  // A server's address without a HOST ("": every address), and the port a
  // refused address is shown with.
  std::string_view default_listen_host{};
  std::string_view example_port{};
  // The whole run; the process's exit status. None for plain bmdinfo,
  // which runs as the host it became.
  int (*run)(const Settings&) = nullptr;
};

// Every host, in the order the command line declares their options.
std::span<const Host> hosts();
const Host& host_of(HostKind kind);

// Whether a window can open here: a display named in the environment, the
// window host loaded, and SDL reaching the display. Plain bmdinfo asks it
// when it chooses its host; the window host stays loaded for the run.
bool display_available();

}  // namespace entry
