/*
 * Finds, loads or creates the server's Ed25519 host key and gives its fingerprint. Loading opens
 * the file first and judges the opened descriptor, so the checks and the read concern the same
 * file; only when nothing is at the path does it go on to create a key. Failures come back as an
 * empty result with a message for the operator, and a loaded key says whether it was just made.
 */
#include "host/ssh/host_key.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "host/descriptor_io.hpp"

namespace host::ssh {

namespace {

// A key file is a few hundred bytes; anything past this is no key of ours.
constexpr std::size_t max_key_bytes = 64 * 1024;

// Keeps the permission and set-id bits and drops the file type: 0100644 gives "0644".
std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The folder part of a path, without touching the disk: "key" gives ".", "/key" gives "/", and
// "/a/b/key" gives "/a/b".
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<LoadedKey> create(const std::string& path, std::string& error) {
  const std::string folder = parent_of(path);
  struct stat st {};
  // Makes one level at most: the folder is made only if it is missing and its own parent exists.
  // With more missing, nothing is made here and the open below fails and reports it.
  if (::stat(folder.c_str(), &st) != 0 && errno == ENOENT &&
      ::stat(parent_of(folder).c_str(), &st) == 0 && ::mkdir(folder.c_str(), 0700) != 0) {
    error = "cannot make the folder " + folder + " for the host key: " + std::strerror(errno);
    return std::nullopt;
  }
  ssh_key made = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made) != SSH_OK) {
    error = "cannot make an Ed25519 host key";
    return std::nullopt;
  }
  // Owns the key from here, so that each early return below frees it.
  Key key(made);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK) {
    error = "cannot write out the new host key";
    return std::nullopt;
  }
  const std::string contents(text);
  ssh_string_free_char(text);
  // Made here, never over a file someone put in its place meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot make the host key " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const bool whole = write_all(fd, contents) == contents.size();
  // Kept before close, which may overwrite the errno of a failed write.
  const int saved = errno;
  if (::close(fd) != 0 || !whole) {
    ::unlink(path.c_str());
    error = "cannot write the host key " + path + ": " + std::strerror(whole ? errno : saved);
    return std::nullopt;
  }
  return LoadedKey{std::move(key), true};
}

}  // namespace

void KeyFree::operator()(ssh_key_struct* key) const {
  ssh_key_free(key);
}

KeyPlaceEnvironment key_place_environment() {
  const auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  KeyPlaceEnvironment e;
  e.state_directory = get("STATE_DIRECTORY");
  // Takes the part before the first colon: "/a:/b" gives "/a". Without a colon, find gives npos
  // and the whole value stays.
  e.state_directory = e.state_directory.substr(0, e.state_directory.find(':'));
  e.xdg_state_home = get("XDG_STATE_HOME");
  e.home = get("HOME");
  e.root = ::geteuid() == 0;
  return e;
}

std::string default_host_key_path(const KeyPlaceEnvironment& e) {
  constexpr const char* name = "/ssh_host_ed25519_key";
  // A relative or empty value falls through to the next choice. Root is asked about before the XDG
  // and home variables, so those have no effect on a server started as root.
  if (!e.state_directory.empty() && e.state_directory[0] == '/')
    return e.state_directory + name;
  if (e.root)
    return std::string("/var/lib/bmdinfo") + name;
  // XDG: a relative path in the variable is to be ignored.
  if (!e.xdg_state_home.empty() && e.xdg_state_home[0] == '/')
    return e.xdg_state_home + "/bmdinfo" + name;
  if (!e.home.empty() && e.home[0] == '/')
    return e.home + "/.local/state/bmdinfo" + name;
  return {};
}

std::optional<LoadedKey> load_host_key(const std::string& path, std::string& error) {
  // Opening must neither hang on a FIFO without a writer nor make a terminal the controlling one,
  // since what the path names is known only after fstat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Only a missing file leads to a new key. Any other failure, such as a denied permission, is
  // reported, so an existing key is not quietly replaced by another identity.
  if (fd < 0 && errno == ENOENT)
    return create(path, error);
  if (fd < 0) {
    error = "cannot read the host key " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string contents;
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  // Reads nothing from a file that will be refused; the checks after the close then name the
  // cause. Any group or other bit refuses it: 0640 & 077 is 040, while 0600 gives 0.
  if (statted && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0) {
    char buffer[4096];
    // Stops at end of file, on an error other than an interrupted read, or once past the limit.
    // The contents may exceed the limit by up to one buffer, which is how the size check below
    // recognises an oversized file.
    for (ssize_t n; contents.size() <= max_key_bytes &&
                    ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));) {
      if (n > 0)
        contents.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!statted) {
    error = "cannot read the host key " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "the host key " + path + " is a directory; give the key file itself";
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "the host key " + path + " is not a file";
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0) {
    error = "the host key " + path + " is open to others (mode " + mode_text(st.st_mode) +
            "); only its owner may read it: chmod 600 " + path;
    return std::nullopt;
  }
  ssh_key read = nullptr;
  if (contents.size() > max_key_bytes ||
      ssh_pki_import_privkey_base64(contents.c_str(), nullptr, nullptr, nullptr, &read) != SSH_OK) {
    error = "the host key " + path + " is not a private key in OpenSSH's format";
    return std::nullopt;
  }
  Key key(read);
  if (ssh_key_type(key.get()) != SSH_KEYTYPE_ED25519) {
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    error = "the host key " + path + " is of type " + std::string(type ? type : "unknown") +
            "; the server's key is Ed25519 (ssh-ed25519), made when no file is there";
    return std::nullopt;
  }
  return LoadedKey{std::move(key), false};
}

// The hash and the text are separate libssh allocations, each released by its own call; the hash
// can go as soon as the text is made, and the text once it is copied.
std::string fingerprint(ssh_key_struct* key) {
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
    return {};
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr)
    return {};
  std::string out(text);
  ssh_string_free_char(text);
  return out;
}

}  // namespace host::ssh
