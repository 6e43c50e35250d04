#pragma once
// Admission and reports: the talk between a caller's process and the server
// on the report channel, a socket pair made for each connection. Both ends
// are here: the call, in the caller's process, and the server's end.
//
// The call writes one JSON object a line: {"admit":true} asks to be admitted
// as a caller; {"terminal":..,"encoding":..,"size":[columns,rows]} says the
// session has begun; {"reason":..} says why it ends. An admit is answered in
// one line: + and the caller's number, or - and the refusal's message.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace host::server {

// One caller, as their process sees it.
class Call {
 public:
  // `report_fd`: where the call reports to the server; with `admitted`
  // false, also where the server answers whether the caller is admitted.
  Call(int socket, int id, std::string address, int report_fd, bool admitted = true)
      : socket_(socket),
        id_(id),
        address_(std::move(address)),
        report_fd_(report_fd),
        admitted_(admitted) {}

  // The connected socket; the caller's process owns it.
  int socket() const { return socket_; }
  // The caller's number in the log; 0 for a connection that is no caller yet.
  int id() const { return id_; }
  const std::string& address() const { return address_; }

  // Asks the server to admit this connection as a caller, under the limits
  // of callers; empty when admitted (or admitted already), and the call has
  // its caller's number; else the message of the refusal, which the server
  // has logged.
  std::optional<std::string> admit();

  // What an SSH caller's client said of itself: its version string, the
  // user name given, and the fingerprint of the key it signed with (empty:
  // none).
  struct Client {
    std::string_view version, user, key;
  };
  // The session has begun: the caller's terminal, the encoding chosen and the
  // window size, for the server's log.
  void started(std::string_view terminal, std::string_view encoding, int columns, int rows,
               const Client& client = {});
  // Why the session ends, where the exit status alone does not say
  // (idle and session_time both end with 124; stalled with 129).
  void ending(std::string_view reason);

 private:
  int socket_;
  int id_;
  std::string address_;
  int report_fd_;
  bool admitted_;
};

// A new report channel, both ends closed on exec: the server's, then the
// call's; nullopt when none can be made.
std::optional<std::pair<int, int>> open_report_channel();

// What a call reports, as the server reads it.
struct AdmitRequest {};
struct EndReason {
  std::string reason;
};
// The session's start, each field as the log may write it: empty where the
// call did not say it or said what no session says.
struct SessionStart {
  std::optional<std::string> terminal;  // the caller's own name, cut to 64 bytes
  std::optional<std::string> encoding;  // "cp437" or "utf8"
  std::optional<std::array<std::int64_t, 2>> size;
  // An SSH client's version string, the user name and the key's
  // fingerprint, each cut to 256 bytes; absent for other callers.
  std::optional<std::string> client, user, key;
};
using Report = std::variant<AdmitRequest, EndReason, SessionStart>;

// The server's end of one call's channel, non-blocking, closed with it.
class ReportReader {
 public:
  ReportReader() = default;
  explicit ReportReader(int fd);
  ReportReader(ReportReader&& other) noexcept;
  ReportReader& operator=(ReportReader&& other) noexcept;
  ~ReportReader();

  // -1 once closed: the call's end closed, or the server is done with it.
  int fd() const { return fd_; }
  // Reads what has come, handing each report to `take` as its line is read;
  // closes the channel at its end.
  void read(const std::function<void(const Report&)>& take);
  // Answers an admit: the caller's number, or else the refusal's message.
  // Sent once, never waited on; false when it could not be sent whole, and
  // the call, which never heard it, takes it for a refusal.
  bool answer(std::optional<int> caller, std::string_view refusal);
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace host::server
