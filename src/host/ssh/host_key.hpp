#pragma once
// The SSH server's host key: one Ed25519 key in OpenSSH's file format, made
// on the first start (mode 0600, by the account that starts the server) and
// read on every start after, in the server's process before it gives up
// root. A key file that others may read, that holds no Ed25519 private key,
// or that is a directory is refused.

#include <memory>
#include <optional>
#include <string>

struct ssh_key_struct;

namespace host::ssh {

struct KeyFree {
  void operator()(ssh_key_struct* key) const;
};
using Key = std::unique_ptr<ssh_key_struct, KeyFree>;

// What the default place of the key depends on.
struct KeyPlaceEnvironment {
  // systemd's StateDirectory= ($STATE_DIRECTORY; the first when it names
  // several), then XDG's state home and the home directory; empty: unset.
  std::string state_directory;
  std::string xdg_state_home;
  std::string home;
  bool root = false;
};
KeyPlaceEnvironment key_place_environment();

// Where the key is kept without --host-key: in the state directory systemd
// gives the service; as root (the package's own), /var/lib/bmdinfo; for a
// user running the server by hand, their XDG state home
// (~/.local/state/bmdinfo). Empty when none of them can be told.
std::string default_host_key_path(const KeyPlaceEnvironment& environment);

struct LoadedKey {
  Key key;
  bool created = false;
};

// Reads the key at `path`, or makes it there (and its folder, mode 0700,
// when only that is missing) when nothing is there; empty with `error` set
// when the file is refused or cannot be read or written.
std::optional<LoadedKey> load_host_key(const std::string& path, std::string& error);

// The key's public half as OpenSSH shows it: "SHA256:" and the unpadded
// base64 of its SHA-256 hash; empty when it cannot be made.
std::string fingerprint(ssh_key_struct* key);

}  // namespace host::ssh
