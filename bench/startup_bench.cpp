// How long a headless run takes from start to exit as a process, against a
// C++ program that does nothing, both spawned alike in the same run: most of
// a short run is the dynamic loader's, so the libraries loaded at start
// count too.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs `argv` with standard input and output on /dev/null; its seconds from
// spawn to reaped, or a negative number unless it ended with status 0.
double run_once(const std::vector<const char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> args;
  for (const char* a : argv)
    args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

// The shared libraries the dynamic loader maps before main, as it lists them.
int libraries_at_start(const char* path) {
  std::FILE* pipe = popen(("LD_TRACE_LOADED_OBJECTS=1 " + std::string(path)).c_str(), "r");
  int count = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe))
    count += std::string(line).find(".so") != std::string::npos;
  pclose(pipe);
  return count;
}

const std::vector<const char*> empty_program = {EMPTY_PROGRAM_PATH};
const std::vector<const char*> cxx_library_program = {CXX_LIBRARY_PROGRAM_PATH};
const std::vector<const char*> headless_quit = {BMDINFO_PATH, "--headless", "--keys",
                                                "\\r\\r\\r\\r9\\r\\r"};

void spawned(benchmark::State& state, const std::vector<const char*>& argv) {
  for (auto _ : state) {
    const double seconds = run_once(argv);
    if (seconds < 0) {
      state.SkipWithError("the program did not end with status 0");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["libraries"] = libraries_at_start(argv[0]);
}

void EmptyProgram(benchmark::State& state) {
  spawned(state, empty_program);
}
BENCHMARK(EmptyProgram)->UseManualTime()->Unit(benchmark::kMillisecond);

// How much of the difference is the C++ standard library's own start.
void CxxLibraryProgram(benchmark::State& state) {
  spawned(state, cxx_library_program);
}
BENCHMARK(CxxLibraryProgram)->UseManualTime()->Unit(benchmark::kMillisecond);

// Title, banner, 9 at the menu, credits: the headless quit path.
void HeadlessQuit(benchmark::State& state) {
  spawned(state, headless_quit);
}
BENCHMARK(HeadlessQuit)->UseManualTime()->Unit(benchmark::kMillisecond);

// The three in turn, so that all see the same machine at the same moment;
// `ratio` is the headless run's total time over the empty program's, and
// `over_cxx_library` over the C++ library program's.
void HeadlessQuitOverEmptyProgram(benchmark::State& state) {
  double empty = 0, cxx = 0, headless = 0;
  for (auto _ : state) {
    const double e = run_once(empty_program);
    const double c = run_once(cxx_library_program);
    const double h = run_once(headless_quit);
    if (e < 0 || c < 0 || h < 0) {
      state.SkipWithError("a program did not end with status 0");
      break;
    }
    empty += e;
    cxx += c;
    headless += h;
    state.SetIterationTime(e + c + h);
  }
  if (empty > 0 && cxx > 0) {
    state.counters["ratio"] = headless / empty;
    state.counters["over_cxx_library"] = headless / cxx;
  }
}
BENCHMARK(HeadlessQuitOverEmptyProgram)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
