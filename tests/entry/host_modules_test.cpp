// The window host and the SSH server are modules of their own: only a
// window loads SDL and the desktop's libraries, only --ssh loads libssh and
// what it brings (libcrypto, Kerberos); the program links neither.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "support/command_output.hpp"

namespace {

struct Spawned {
  int status = -1;
  std::string loader_log;  // the dynamic loader's LD_DEBUG=files lines, then the program's stderr
};

// Runs `command` (shell words after the program) under `environment`, with
// the loader naming every shared object it opens.
Spawned run(const std::string& environment, const std::string& program,
            const std::string& command) {
  const std::string line = "env " + environment + " LD_DEBUG=files " + program + " " + command +
                           " </dev/null 2>&1 >/dev/null";
  auto [log, status] = support::command_output(line);
  return {status, std::move(log)};
}

// The first library of `names` the loader opened, or "".
std::string loaded(const std::string& log, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (log.find(std::string("file=") + name) != std::string::npos)
      return name;
  }
  return {};
}
std::string desktop_library(const std::string& log) {
  return loaded(log, {"libSDL2", "libX11", "libwayland", "libpulse", "libasound", "libxcb"});
}
std::string ssh_library(const std::string& log) {
  return loaded(log, {"libssh", "libcrypto", "libgssapi_krb5", "libkrb5"});
}

constexpr const char* no_display = "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";
// An SSH server that loads its module, then refuses its host key at once.
constexpr const char* ssh_refused_key = "--ssh 127.0.0.1:0 --user nobody --host-key /dev/null";

TEST(HostModules, OnlyTheirOwnHostsLoadTheDesktopsLibrariesAndLibssh) {
  struct Case {
    const char* environment;
    const char* command;
    int status;
    bool loads_window;
    bool loads_ssh;
  };
  const Case cases[] = {
      // A run that is neither maps neither: were libssh linked into the
      // program again, the loader would open it here.
      {no_display, "--headless --keys '\\r\\r\\r\\r9\\r\\r'", 0, false, false},
      // A display in the environment does not matter to the headless host.
      {"DISPLAY=:0", "--headless --keys '\\r\\r\\r\\r9\\r\\r'", 0, false, false},
      {"DISPLAY=:0", "--version", 0, false, false},
      // Without a display named, plain bmdinfo goes to the terminal (there
      // is none here either) without loading the window host.
      {no_display, "", 2, false, false},
      {no_display, "--terminal", 2, false, false},
      // Asked for a window, it loads the window host even when SDL then finds
      // no display; so does plain bmdinfo when a display is named.
      {no_display, "--window", 2, true, false},
      {"-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9999", "", 2, true, false},
      // The SSH server loads its module before it reads its host key.
      {"DISPLAY=:0", ssh_refused_key, 2, false, true},
  };
  for (const Case& c : cases) {
    const Spawned r = run(c.environment, BMDINFO_PATH, c.command);
    EXPECT_EQ(r.status, c.status) << c.command;
    // The loader's log is there at all: the C library is in every run.
    ASSERT_NE(r.loader_log.find("file=libc.so"), std::string::npos) << c.command;
    EXPECT_EQ(desktop_library(r.loader_log), c.loads_window ? "libSDL2" : "")
        << c.environment << " " << c.command;
    EXPECT_EQ(ssh_library(r.loader_log), c.loads_ssh ? "libssh" : "")
        << c.environment << " " << c.command;
  }
}

// A folder of the test's own, emptied at its end.
struct Scratch {
  std::filesystem::path dir;
  explicit Scratch(const std::string& name)
      : dir(std::filesystem::temp_directory_path() /
            ("bmdinfo_" + name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::filesystem::path copy(const std::filesystem::path& file) const {
    const auto to = dir / file.filename();
    std::filesystem::copy_file(file, to);
    return to;
  }
};

// The program copied away from its modules: a window and --ssh are refused
// with a message that says what is missing; without them the program still
// runs.
TEST(HostModules, WithoutAModuleItsHostIsRefusedAndHeadlessRuns) {
  const Scratch scratch("no_modules");
  const auto program = scratch.copy(BMDINFO_PATH).string();

  const Spawned window = run("DISPLAY=:0", program, "--window");
  EXPECT_EQ(window.status, 2);
  EXPECT_NE(window.loader_log.find("bmdinfo: the window host bmdinfo-window.so is not installed"),
            std::string::npos)
      << window.loader_log;
  const Spawned ssh = run("", program, ssh_refused_key);
  EXPECT_EQ(ssh.status, 2);
  EXPECT_NE(
      ssh.loader_log.find("bmdinfo: the SSH host bmdinfo-ssh.so is not installed (looked in " +
                          scratch.dir.string() + " and "),
      std::string::npos)
      << ssh.loader_log;
  const Spawned headless = run(no_display, program, "--headless --keys '\\r\\r\\r\\r9\\r\\r'");
  EXPECT_EQ(headless.status, 0);
}

// A module beside the program whose library is not installed (its name
// changed in place, the same length, to one no system has): the refusal, in
// one line, names the module, the library and the package that brings it.
TEST(HostModules, AModuleWhoseLibraryIsMissingNamesThePackage) {
  struct Case {
    const char* host;
    const char* module;
    const char* library;
    const char* missing;
    const char* command;
    const char* package;
  };
  const Case cases[] = {
      {"the window host", "bmdinfo-window.so", "libSDL2-2.0.so.0", "libSDL2-9.9.so.0", "--window",
       "(the window needs SDL2: install the package libsdl2-2.0-0)"},
      {"the SSH host", "bmdinfo-ssh.so", "libssh.so.4", "libssh.so.9", ssh_refused_key,
       "(--ssh needs libssh: install the package libssh-4)"},
  };
  const std::filesystem::path build = std::filesystem::path(BMDINFO_PATH).parent_path();
  for (const Case& c : cases) {
    const Scratch scratch("missing_library");
    const auto program = scratch.copy(BMDINFO_PATH).string();
    const auto module = scratch.copy(build / c.module);
    std::string bytes;
    {
      std::ifstream in(module, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string library = c.library;
    ASSERT_NE(bytes.find(library), std::string::npos) << c.module << " needs no " << library;
    for (auto at = bytes.find(library); at != std::string::npos; at = bytes.find(library, at))
      bytes.replace(at, library.size(), c.missing);
    std::ofstream(module, std::ios::binary | std::ios::trunc) << bytes;

    const Spawned r = run("-u WAYLAND_DISPLAY DISPLAY=:0", program, c.command);
    EXPECT_EQ(r.status, 2) << c.command;
    const std::string line =
        std::string("bmdinfo: cannot load ") + c.host + " " + module.string() + ": " + c.missing +
        ": cannot open shared object file: No such file or directory " + c.package + "\n";
    EXPECT_NE(r.loader_log.find(line), std::string::npos) << r.loader_log;
  }
}

}  // namespace
