/*
 * Finds out whether a run's named files collide, and holds each output open until the run is
 * accepted or refused. Paths are first reduced to an identity, device and inode or else a resolved
 * path, and then compared in pairs and against the screenshot folder. An output is opened with its
 * contents kept, emptied by commit, and then handed on by release; a refusal goes through discard
 * instead.
 */
#include "host/headless/outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/headless/screenshots.hpp"

namespace host {

namespace {

namespace fs = std::filesystem;

// Where a named file is, or would be once made.
struct Place {
  std::string what;  // "the trace file x"
  bool exists = false;
  bool device = false;
  dev_t dev = 0;
  ino_t ino = 0;
  fs::path resolved;
};

// Symbolic links are followed in the part of the path that exists and the rest is normalised as
// text, so a file not yet made still gets a comparable path.
fs::path resolve(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec)
    out = fs::absolute(path).lexically_normal();
  // "shots/" is the folder "shots".
  return out.has_filename() ? out : out.parent_path();
}

Place place_of(const std::string& what, const fs::path& path) {
  Place p;
  p.what = what;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    p.exists = true;
    p.device = S_ISCHR(st.st_mode);
    p.dev = st.st_dev;
    p.ino = st.st_ino;
  }
  p.resolved = resolve(path);
  return p;
}

// Two existing places match by inode, which also catches hard links and symbolic links. One that
// exists and one that doesn't can't be the same, and two missing ones have just their resolved
// paths to go by.
bool same(const Place& a, const Place& b) {
  if (a.exists && b.exists)
    return a.dev == b.dev && a.ino == b.ino && !a.device;
  return !a.exists && !b.exists && a.resolved == b.resolved;
}

}  // namespace

std::string find_output_clash(const OutputPaths& paths, int standard_input) {
  std::vector<Place> files;  // the key file, trace and WAV
  if (paths.keys_file && *paths.keys_file == "-") {
    // Standard input is the key file only when it is a file of its own.
    struct stat st {};
    // A terminal or a pipe on standard input is left out of the comparison, since no output could
    // overwrite it as a file.
    if (::fstat(standard_input, &st) == 0 && S_ISREG(st.st_mode)) {
      Place p;
      p.what = "the key file - (standard input)";
      p.exists = true;
      p.dev = st.st_dev;
      p.ino = st.st_ino;
      files.push_back(std::move(p));
    }
  } else if (paths.keys_file) {
    files.push_back(place_of("the key file " + *paths.keys_file, *paths.keys_file));
  }
  if (paths.trace)
    files.push_back(place_of("the trace file " + *paths.trace, *paths.trace));
  if (paths.wav)
    files.push_back(place_of("the sound file " + *paths.wav, *paths.wav));
  std::optional<Place> folder;
  if (paths.screenshots)
    folder = place_of("the screenshot folder " + *paths.screenshots, *paths.screenshots);

  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (same(files[i], files[j]))
        return files[i].what + " and " + files[j].what + " are the same file";
    }
    if (!folder)
      continue;
    if (same(files[i], *folder))
      return files[i].what + " and " + folder->what + " are the same";
    if (files[i].resolved.empty())
      continue;  // standard input has no name to be a picture's
    const fs::path name = files[i].resolved.filename();
    // The parent goes through the same identity test as the folder, so another spelling of it, or
    // a link to it, still matches. With the folder shots, shots/0001-frame.png is refused and
    // shots/trace.txt is not.
    const Place parent = place_of("", files[i].resolved.parent_path());
    if (is_picture_name(name.string()) && same(parent, *folder)) {
      return files[i].what + " is where " + folder->what +
             " takes a picture; name another file or folder";
    }
  }
  return {};
}

PendingOutput::~PendingOutput() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool PendingOutput::open(const std::string& path, const std::string& what, std::string& error) {
  path_ = path;
  what_ = what;
  // O_EXCL makes this attempt succeed only when it creates the file, which is how created_ learns
  // whether discard may remove it. A file already there fails with EEXIST and is opened again
  // without O_EXCL, leaving created_ false.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created_ = fd_ >= 0;
  if (fd_ < 0 && errno == EEXIST)
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error = "cannot write " + what + " " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool PendingOutput::commit(std::string& error) {
  struct stat st {};
  // Only a regular file has old contents to cut off; ftruncate would fail on a pipe or a device
  // such as /dev/null.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0) {
    error = "cannot write " + what_ + " " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void PendingOutput::discard() {
  // Does nothing for an output never opened or already released, so a caller can discard all its
  // outputs whichever one failed.
  if (fd_ < 0)
    return;
  ::close(fd_);
  fd_ = -1;
  if (created_)
    ::unlink(path_.c_str());
}

int PendingOutput::release() {
  const int fd = fd_;
  // Forgetting the descriptor keeps the destructor and discard from closing it under its new
  // owner.
  fd_ = -1;
  return fd;
}

}  // namespace host
