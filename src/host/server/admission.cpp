/*
 * Carries the line-by-line talk between a caller's process and the server over a socket pair. The
 * call's side writes JSON lines and blocks only in asking for admission, where it waits a limited
 * time for the answer. The server's side never waits: it gathers whatever bytes have come, cuts
 * them into lines, and hands on each one that parses as a report. An answer starts with + or -,
 * and the call treats everything malformed, late or cut short as a refusal.
 */
#include "host/server/admission.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/descriptor_io.hpp"

namespace host::server {

namespace {

using json = nlohmann::ordered_json;

// Neither end says more than this in one line.
constexpr std::size_t max_report_bytes = 4096;
// How long a call waits for the server's answer to an admit.
constexpr auto answer_wait = std::chrono::seconds(10);

// Line breaks inside strings are escaped by the dump, so one report stays one line; invalid UTF-8
// is replaced, where the default handler would throw.
void report(int fd, const json& line) {
  write_all(fd, line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

// Only what a session reports, in the form it reports it: the terminal's
// name came from the caller.
SessionStart session_start(const json& details) {
  SessionStart start;
  // A missing field becomes a JSON null, which fails every type check below and leaves its member
  // empty. The test for the key is needed because indexing a const object by an absent key is
  // undefined.
  const auto field = [&](const char* name) {
    return details.contains(name) ? details[name] : json();
  };
  if (const json terminal = field("terminal"); terminal.is_string())
    start.terminal = terminal.get<std::string>().substr(0, 64);
  if (const json encoding = field("encoding"); encoding == "cp437" || encoding == "utf8")
    start.encoding = encoding.get<std::string>();
  for (const auto& [name, into] : {std::pair{"client", &start.client},
                                   std::pair{"user", &start.user}, std::pair{"key", &start.key}}) {
    if (const json text = field(name); text.is_string())
      *into = text.get<std::string>().substr(0, 256);
  }
  if (const json size = field("size"); size.is_array() && size.size() == 2 &&
                                       size[0].is_number_integer() && size[1].is_number_integer())
    start.size = {size[0].get<std::int64_t>(), size[1].get<std::int64_t>()};
  return start;
}

// The first key that matches decides: an object with "admit" is a request whatever its value, one
// with a string "reason" is an end, and every other object counts as a session start, even with no
// known field. Parsing does not throw; bad JSON gives a discarded value, which is no object.
std::optional<Report> parse_report(std::string_view line) {
  const json report = json::parse(line, nullptr, false);
  if (!report.is_object())
    return std::nullopt;
  if (report.contains("admit"))
    return AdmitRequest{};
  if (report.contains("reason") && report["reason"].is_string())
    return EndReason{report["reason"].get<std::string>()};
  return session_start(report);
}

}  // namespace

std::optional<std::string> Call::admit() {
  if (admitted_)
    return std::nullopt;
  const std::string refused = "Blackmarrowdelve is not answering. Please call again later.";
  write_all(report_fd_, "{\"admit\":true}\n");
  // The server's answer, one line, within a moment; anything else is taken
  // for a refusal.
  std::string answer;
  wait_in_steps(std::chrono::steady_clock::now() + answer_wait, [&](int left_ms) {
    if (answer.find('\n') != std::string::npos || answer.size() >= max_report_bytes)
      return false;
    // An interrupted poll or read is tried again in the time left; a timeout, an error or the
    // server's end closing gives up, and the answer is then judged as it stands.
    pollfd p{report_fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, left_ms);
    if (ready < 0 && errno == EINTR)
      return true;
    if (ready <= 0)
      return false;
    char buffer[256];
    const ssize_t n = ::read(report_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      return true;
    if (n <= 0)
      return false;
    answer.append(buffer, static_cast<std::size_t>(n));
    return true;
  });
  // An empty line is refused here, so that the first character can be looked at below.
  const auto end = answer.find('\n');
  if (end == std::string::npos || end == 0)
    return refused;
  if (answer[0] == '-')
    return answer.substr(1, end - 1);
  int id = 0;
  // The number must fill the line up to its end: "+12" gives 12, while "+" and "+12x" are
  // refusals.
  const auto [at, error] = std::from_chars(answer.data() + 1, answer.data() + end, id);
  if (answer[0] != '+' || error != std::errc() || at != answer.data() + end)
    return refused;
  id_ = id;
  admitted_ = true;
  return std::nullopt;
}

void Call::started(std::string_view terminal, std::string_view encoding, int columns, int rows,
                   const Client& client) {
  json line = {{"terminal", terminal}, {"encoding", encoding}, {"size", {columns, rows}}};
  for (const auto& [name, text] : {std::pair{"client", client.version},
                                   std::pair{"user", client.user}, std::pair{"key", client.key}}) {
    // Absent rather than empty, so that the reader leaves the field unset.
    if (!text.empty())
      line[name] = text;
  }
  report(report_fd_, line);
}

void Call::ending(std::string_view reason) {
  report(report_fd_, {{"reason", reason}});
}

std::optional<std::pair<int, int>> open_report_channel() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return std::nullopt;
  return std::pair{ends[0], ends[1]};
}

ReportReader::ReportReader(int fd) : fd_(fd) {
  // Each end of a socket pair has its own status flags, so the call's end still blocks.
  fcntl(fd_, F_SETFL, O_NONBLOCK);
}

// The source is left with -1, so that its destructor does not close the descriptor now held here.
ReportReader::ReportReader(ReportReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

ReportReader& ReportReader::operator=(ReportReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

ReportReader::~ReportReader() {
  close();
}

// Loops until the channel has nothing more to give. A line that has only partly come stays in
// `pending_` for the next call; one still unfinished when the channel ends is never handed on. A
// line that is no report is dropped without a word.
void ReportReader::read(const std::function<void(const Report&)>& take) {
  char buffer[1024];
  while (fd_ >= 0) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (n <= 0) {
      close();
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      if (const auto report = parse_report(std::string_view(pending_).substr(0, end)))
        take(*report);
      pending_.erase(0, end + 1);
    }
    // Only an unfinished line is left here; dropping an overlong one bounds the memory a call can
    // make the server hold.
    if (pending_.size() > max_report_bytes)
      pending_.clear();
  }
}

bool ReportReader::answer(std::optional<int> caller, std::string_view refusal) {
  const std::string line =
      (caller ? "+" + std::to_string(*caller) : "-" + std::string(refusal)) + "\n";
  // A full socket buffer or a closed far end shows as -1 or a short count, without blocking the
  // server or raising SIGPIPE.
  const ssize_t n = ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(line.size());
}

// May be called again: the descriptor is set to -1, so it is closed only once.
void ReportReader::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

}  // namespace host::server
