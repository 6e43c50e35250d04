// The window host is a module of its own: only a window loads SDL and the
// desktop's libraries.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
  Spawned r;
  std::FILE* pipe = popen(line.c_str(), "r");
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    r.loader_log.append(buffer, n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// A library of the window's stack the loader opened, or "".
std::string desktop_library(const std::string& log) {
  for (const char* name : {"libSDL2", "libX11", "libwayland", "libpulse", "libasound", "libxcb"}) {
    if (log.find(std::string("file=") + name) != std::string::npos)
      return name;
  }
  return {};
}

constexpr const char* no_display = "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";

TEST(WindowModule, OnlyARunThatMayOpenAWindowLoadsTheDesktopsLibraries) {
  struct Case {
    const char* environment;
    const char* command;
    int status;
    bool loads_window;
  };
  const Case cases[] = {
      {no_display, "--headless --keys '\\r\\r\\r\\r9\\r\\r'", 0, false},
      // A display in the environment does not matter to the headless host.
      {"DISPLAY=:0", "--headless --keys '\\r\\r\\r\\r9\\r\\r'", 0, false},
      {"DISPLAY=:0", "--version", 0, false},
      // Without a display named, plain bmdinfo goes to the terminal (there
      // is none here either) without loading the window host.
      {no_display, "", 2, false},
      {no_display, "--terminal", 2, false},
      // Asked for a window, it loads the window host even when SDL then finds
      // no display; so does plain bmdinfo when a display is named.
      {no_display, "--window", 2, true},
      {"-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9999", "", 2, true},
  };
  for (const Case& c : cases) {
    const Spawned r = run(c.environment, BMDINFO_PATH, c.command);
    EXPECT_EQ(r.status, c.status) << c.command;
    // The loader's log is there at all: the C library is in every run.
    ASSERT_NE(r.loader_log.find("file=libc.so"), std::string::npos) << c.command;
    if (c.loads_window)
      EXPECT_EQ(desktop_library(r.loader_log), "libSDL2") << c.environment << " " << c.command;
    else
      EXPECT_EQ(desktop_library(r.loader_log), "") << c.environment << " " << c.command;
  }
}

// The program copied away from its window module: a window is refused with
// a message that says what is missing; without one the program still runs.
TEST(WindowModule, WithoutTheModuleAWindowIsRefusedAndHeadlessRuns) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("bmdinfo_no_module_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "bmdinfo";
  std::filesystem::copy_file(BMDINFO_PATH, program,
                             std::filesystem::copy_options::overwrite_existing);

  const Spawned window = run("DISPLAY=:0", program.string(), "--window");
  EXPECT_EQ(window.status, 2);
  EXPECT_NE(window.loader_log.find("bmdinfo: the window host bmdinfo-window.so is not installed"),
            std::string::npos)
      << window.loader_log;
  const Spawned headless =
      run(no_display, program.string(), "--headless --keys '\\r\\r\\r\\r9\\r\\r'");
  EXPECT_EQ(headless.status, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
