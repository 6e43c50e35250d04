#include "host/ssh/ssh_link.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include "host/descriptor_io.hpp"

namespace host::ssh {

using Clock = std::chrono::steady_clock;
using caller::Stream;

namespace {

// Keys waiting for the session beyond this are dropped: no one types so much.
constexpr std::size_t max_typed_ahead = 64 * 1024;
// One write to the channel at most, so that a packet never waits on a
// whole screen.
constexpr std::size_t max_write = 32 * 1024;

// libssh says nothing on standard error, where the server's log may be.
void quiet(int, const char*, const char*, void*) {}

}  // namespace

ServerSide::~ServerSide() {
  ssh_bind_free(bind_);
}

std::unique_ptr<ServerSide> ServerSide::make(Key key, std::string& error) {
  ssh_set_log_callback(quiet);
  ssh_bind bind = ssh_bind_new();
  if (bind == nullptr) {
    error = "cannot set up the SSH server";
    return nullptr;
  }
  std::unique_ptr<ServerSide> side(new ServerSide(bind));
  const bool no = false;
  const int silent = SSH_LOG_NOLOG;
  const bool set =
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &silent) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, algorithms::key_exchange) ==
          SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, algorithms::host_key) ==
          SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_C_S, algorithms::ciphers) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_S_C, algorithms::ciphers) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_C_S, algorithms::macs) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_S_C, algorithms::macs) == SSH_OK &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES,
                           algorithms::user_keys) == SSH_OK;
  if (!set) {
    error = std::string("cannot set up the SSH server: ") + ssh_get_error(bind);
    return nullptr;
  }
  // The bind owns the key from here.
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key.get()) != SSH_OK) {
    error = std::string("the host key is refused: ") + ssh_get_error(bind);
    return nullptr;
  }
  key.release();
  return side;
}

struct SshLink::State {
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  ssh_channel channel = nullptr;
  ssh_server_callbacks_struct server_callbacks{};
  ssh_channel_callbacks_struct channel_callbacks{};
  Stream::Limits limits;

  // The handshake as it went.
  bool pty = false;
  bool shell = false;
  std::string terminal, client_version, user, key;
  caller::WindowSize window;
  bool resized = false;

  // The session's bytes both ways.
  std::string typed;
  std::string queue;
  std::size_t sent = 0;
  bool overflowed = false;
  Clock::time_point last_progress{};
  Stream::Gone gone = Stream::Gone::no;
  int wake_fd = -1;

  // --- The server's callbacks: anyone gets in, to one session channel ----

  static State& of(void* self) { return *static_cast<State*>(self); }

  void signed_in(const char* name) { user = name ? name : ""; }

  static int on_none(ssh_session, const char* name, void* self) {
    of(self).signed_in(name);
    return SSH_AUTH_SUCCESS;
  }
  static int on_password(ssh_session, const char* name, const char*, void* self) {
    of(self).signed_in(name);
    return SSH_AUTH_SUCCESS;
  }
  // A key offered is acceptable; a key signed with gets in and is logged
  // by its fingerprint.
  static int on_key(ssh_session, const char* name, ssh_key key, char signature, void* self) {
    if (signature == SSH_PUBLICKEY_STATE_NONE)
      return SSH_AUTH_SUCCESS;
    if (signature != SSH_PUBLICKEY_STATE_VALID)
      return SSH_AUTH_DENIED;
    State& s = of(self);
    s.signed_in(name);
    s.key = fingerprint(key);
    return SSH_AUTH_SUCCESS;
  }
  // Keyboard-interactive asks nothing and lets in; every other message
  // (forwarding both ways, other channels' types, global requests) gets
  // libssh's refusal.
  static int on_message(ssh_session, ssh_message message, void* self) {
    if (ssh_message_type(message) == SSH_REQUEST_AUTH &&
        ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE) {
      of(self).signed_in(ssh_message_auth_user(message));
      ssh_message_auth_reply_success(message, 0);
      return 0;
    }
    return 1;
  }
  static ssh_channel on_channel_open(ssh_session session, void* self) {
    State& s = of(self);
    if (s.channel != nullptr)
      return nullptr;
    s.channel = ssh_channel_new(session);
    if (s.channel != nullptr)
      ssh_set_channel_callbacks(s.channel, &s.channel_callbacks);
    return s.channel;
  }

  // --- The channel's: one pty, then one shell on it -----------------------

  static int on_pty(ssh_session, ssh_channel, const char* term, int columns, int rows, int, int,
                    void* self) {
    State& s = of(self);
    if (s.pty || s.shell)
      return -1;
    s.pty = true;
    s.terminal = std::string(term ? term : "").substr(0, max_terminal_length);
    s.window = {columns, rows};
    return 0;
  }
  static int on_shell(ssh_session, ssh_channel, void* self) {
    State& s = of(self);
    if (!s.pty || s.shell)
      return -1;
    s.shell = true;
    return 0;
  }
  static int on_window_change(ssh_session, ssh_channel, int columns, int rows, int, int,
                              void* self) {
    State& s = of(self);
    const caller::WindowSize window{columns, rows};
    if (s.pty && window != s.window) {
      s.window = window;
      s.resized = true;
    }
    return 0;
  }
  // A command, a subsystem (sftp, scp's), the caller's environment: refused.
  static int on_exec(ssh_session, ssh_channel, const char*, void*) { return -1; }
  static int on_subsystem(ssh_session, ssh_channel, const char*, void*) { return -1; }
  static int on_env(ssh_session, ssh_channel, const char*, const char*, void*) { return -1; }
  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr,
                     void* self) {
    State& s = of(self);
    // Before the shell, and past what may wait, the bytes are dropped.
    if (s.shell && !is_stderr && s.typed.size() + length <= max_typed_ahead)
      s.typed.append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  // The client's end of the channel, or the channel, closed: gone.
  static void on_end(ssh_session, ssh_channel, void* self) {
    State& s = of(self);
    if (s.gone == Stream::Gone::no)
      s.gone = Stream::Gone::hangup;
  }
};

SshLink::SshLink(const ServerSide& server, int fd, Stream::Limits limits)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.limits = limits;
  s.session = ssh_new();
  ssh_callbacks_init(&s.server_callbacks);
  s.server_callbacks.userdata = &s;
  s.server_callbacks.auth_none_function = State::on_none;
  s.server_callbacks.auth_password_function = State::on_password;
  s.server_callbacks.auth_pubkey_function = State::on_key;
  s.server_callbacks.channel_open_request_session_function = State::on_channel_open;
  ssh_callbacks_init(&s.channel_callbacks);
  s.channel_callbacks.userdata = &s;
  s.channel_callbacks.channel_pty_request_function = State::on_pty;
  s.channel_callbacks.channel_shell_request_function = State::on_shell;
  s.channel_callbacks.channel_pty_window_change_function = State::on_window_change;
  s.channel_callbacks.channel_exec_request_function = State::on_exec;
  s.channel_callbacks.channel_subsystem_request_function = State::on_subsystem;
  s.channel_callbacks.channel_env_request_function = State::on_env;
  s.channel_callbacks.channel_data_function = State::on_data;
  s.channel_callbacks.channel_eof_function = State::on_end;
  s.channel_callbacks.channel_close_function = State::on_end;
  // The listener took `fd` without Nagle's delay: the handshake's small
  // packets go at once, not after the other end's delayed acknowledgement.
  if (s.session == nullptr || ssh_bind_accept_fd(server.bind(), s.session, fd) != SSH_OK) {
    ::close(fd);
    s.gone = Stream::Gone::hangup;
  }
}

SshLink::~SshLink() {
  State& s = *state_;
  if (s.event != nullptr) {
    ssh_event_remove_session(s.event, s.session);
    ssh_event_free(s.event);
  }
  if (s.channel != nullptr)
    ssh_channel_free(s.channel);
  if (s.session != nullptr)
    ssh_free(s.session);
}

SshLink::Opening SshLink::open(Clock::time_point deadline) {
  State& s = *state_;
  if (s.gone != Stream::Gone::no)
    return Opening::gone;
  ssh_set_auth_methods(s.session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD |
                                      SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE);
  ssh_set_server_callbacks(s.session, &s.server_callbacks);
  ssh_set_message_callback(s.session, State::on_message, &s);
  // The key exchange in steps, each wait ours and within the time left.
  ssh_set_blocking(s.session, 0);
  int exchanged = SSH_AGAIN;
  wait_in_steps(deadline, [&](int left_ms) {
    // OpenSSH's client holds its short messages to Nagle's rule until its
    // session begins.
    const int fd = ssh_get_fd(s.session);
    acknowledge_at_once(fd);
    exchanged = ssh_handle_key_exchange(s.session);
    if (exchanged != SSH_AGAIN)
      return false;
    pollfd p{fd, POLLIN, 0};
    if ((ssh_get_poll_flags(s.session) & SSH_WRITE_PENDING) != 0)
      p.events |= POLLOUT;
    return ::poll(&p, 1, left_ms) >= 0 || errno == EINTR;
  });
  if (exchanged != SSH_OK) {
    s.gone = Stream::Gone::hangup;
    return Clock::now() >= deadline ? Opening::timed_out : Opening::gone;
  }
  const char* banner = ssh_get_clientbanner(s.session);
  s.client_version = std::string(banner ? banner : "").substr(0, 256);
  s.event = ssh_event_new();
  if (s.event == nullptr || ssh_event_add_session(s.event, s.session) != SSH_OK) {
    s.gone = Stream::Gone::hangup;
    return Opening::gone;
  }
  const bool in_time = wait_in_steps(deadline, [&](int left_ms) {
    if (s.shell)
      return false;
    return pump(left_ms) && s.gone == Stream::Gone::no;
  });
  if (s.shell && s.gone == Stream::Gone::no)
    return Opening::session;
  return in_time ? Opening::gone : Opening::timed_out;
}

bool SshLink::pump(int timeout_ms, bool wakeable) {
  State& s = *state_;
  const int fd = ssh_get_fd(s.session);
  if (fd < 0 || (ssh_get_status(s.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
    if (s.gone == Stream::Gone::no)
      s.gone = Stream::Gone::hangup;
    return false;
  }
  // The wait is ours, so that a signal cuts it short; libssh then handles
  // what came without waiting again.
  wakeable = wakeable && s.wake_fd >= 0;
  std::array<pollfd, 2> p{{{fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}}};
  if ((ssh_get_poll_flags(s.session) & SSH_WRITE_PENDING) != 0)
    p[0].events |= POLLOUT;
  const int ready = ::poll(p.data(), wakeable ? 2 : 1, timeout_ms);
  if (ready < 0)
    return errno == EINTR;
  if (wakeable && (p[1].revents & POLLIN)) {
    char woken[64];
    [[maybe_unused]] const ssize_t n = ::read(s.wake_fd, woken, sizeof woken);
  }
  if (p[0].revents != 0)
    ssh_event_dopoll(s.event, 0);
  if ((ssh_get_status(s.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 &&
      s.gone == Stream::Gone::no)
    s.gone = Stream::Gone::hangup;
  return s.gone == Stream::Gone::no;
}

std::size_t SshLink::queued() const {
  return state_->queue.size() - state_->sent;
}

void SshLink::flush() {
  State& s = *state_;
  while (queued() > 0 && s.gone == Stream::Gone::no && s.channel != nullptr) {
    // Only what the client's window takes, so that no write ever waits.
    const std::size_t room = ssh_channel_window_size(s.channel);
    const std::size_t n = std::min({queued(), room, max_write});
    if (n == 0)
      break;
    const int written =
        ssh_channel_write(s.channel, s.queue.data() + s.sent, static_cast<std::uint32_t>(n));
    if (written < 0) {
      s.gone = Stream::Gone::hangup;
      break;
    }
    if (written == 0)
      break;
    s.sent += static_cast<std::size_t>(written);
    s.last_progress = Clock::now();
  }
  if (queued() == 0) {
    s.queue.clear();
    s.sent = 0;
  } else if (s.sent > s.limits.queue_bytes / 2) {
    s.queue.erase(0, s.sent);
    s.sent = 0;
  }
}

void SshLink::check_stalled() {
  State& s = *state_;
  if (s.gone == Stream::Gone::no && queued() > 0 &&
      Clock::now() - s.last_progress >= std::chrono::milliseconds(s.limits.stall_ms))
    s.gone = Stream::Gone::stalled;
}

void SshLink::wake_on(int fd) {
  state_->wake_fd = fd;
}

bool SshLink::wait_for_input(int timeout_ms, std::string& keys) {
  State& s = *state_;
  if (s.typed.empty()) {
    flush();
    check_stalled();
    if (s.gone != Stream::Gone::no)
      return false;
    // While output waits, the wait is cut at the stall limit so that it is seen.
    if (queued() > 0) {
      const auto stuck =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.last_progress);
      const auto left = std::max<std::int64_t>(s.limits.stall_ms - stuck.count(), 0) + 1;
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left)
                                  : static_cast<int>(std::min<std::int64_t>(timeout_ms, left));
    }
    pump(timeout_ms, true);
    flush();
    check_stalled();
  }
  keys += s.typed;
  s.typed.clear();
  return s.gone == Stream::Gone::no;
}

void SshLink::write(std::string_view screen) {
  State& s = *state_;
  if (s.gone != Stream::Gone::no || screen.empty())
    return;
  if (queued() + screen.size() > s.limits.queue_bytes) {
    s.overflowed = true;
    return;
  }
  if (queued() == 0)
    s.last_progress = Clock::now();
  s.queue.append(screen);
  flush();
}

bool SshLink::drain(int timeout_ms) {
  State& s = *state_;
  wait_in_steps(Clock::now() + std::chrono::milliseconds(timeout_ms), [&](int left_ms) {
    flush();
    const bool waiting = queued() > 0 || (ssh_get_poll_flags(s.session) & SSH_WRITE_PENDING) != 0;
    if (!waiting || s.gone != Stream::Gone::no)
      return false;
    return pump(left_ms);
  });
  return queued() == 0;
}

std::optional<caller::WindowSize> SshLink::window_size() const {
  // As telnet's NAWS can say it, or unknown.
  const caller::WindowSize& w = state_->window;
  if (w.columns <= 0 || w.rows <= 0 || w.columns > 65535 || w.rows > 65535)
    return std::nullopt;
  return w;
}

bool SshLink::take_resized() {
  return std::exchange(state_->resized, false);
}

bool SshLink::take_overflowed() {
  return std::exchange(state_->overflowed, false);
}

Stream::Gone SshLink::gone() const {
  return state_->gone;
}

void SshLink::close(int status, std::string_view message) {
  State& s = *state_;
  if (s.channel != nullptr && s.gone == Stream::Gone::no) {
    if (!message.empty()) {
      write(message);
      drain(2000);
    }
    ssh_channel_request_send_exit_status(s.channel, status);
    ssh_channel_send_eof(s.channel);
    ssh_channel_close(s.channel);
    // The client closes its end of the channel in turn, then the
    // connection: a goodbye before that is an error to some clients (plink).
    wait_in_steps(Clock::now() + std::chrono::seconds(2), [&](int left_ms) {
      pump(left_ms);
      return (ssh_get_status(s.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
    });
  }
  if (s.event != nullptr) {
    ssh_event_remove_session(s.event, s.session);
    ssh_event_free(s.event);
    s.event = nullptr;
  }
  // The goodbye frees the channels too.
  if (s.session != nullptr)
    ssh_disconnect(s.session);
  s.channel = nullptr;
  s.gone = Stream::Gone::hangup;
}

const std::string& SshLink::terminal() const {
  return state_->terminal;
}
const std::string& SshLink::client_version() const {
  return state_->client_version;
}
const std::string& SshLink::user() const {
  return state_->user;
}
const std::string& SshLink::key() const {
  return state_->key;
}

}  // namespace host::ssh
