// The window during the whole cave demo: frames drawn a second and the CPU
// time the process takes, against the wall time the demo takes. The demo
// paces itself by the real clock, so one run takes about 65 s. And the
// window idle at the title for 10 s, where only the cursor blinks.
//
// Needs a display (DISPLAY, or SDL_VIDEODRIVER=dummy for none); run with
// SDL_AUDIODRIVER=dummy where there is no sound device.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "cpu_time.hpp"
#include "host/run.hpp"
#include "host/window/window_host.hpp"

namespace {

void type(SDL_Window* window, const std::string& keys) {
  for (const char c : keys) {
    SDL_Event e{};
    if (c == '\r') {
      e.type = SDL_KEYDOWN;
      e.key.windowID = SDL_GetWindowID(window);
      e.key.keysym.sym = SDLK_RETURN;
    } else {
      e.type = SDL_TEXTINPUT;
      e.text.windowID = SDL_GetWindowID(window);
      e.text.text[0] = c;
    }
    SDL_PushEvent(&e);
  }
}

SDL_Window* bench_window = nullptr;
// Whether a whole run was measured; without a window nothing is.
bool measured = false;

// The closing page's keys and the way out, typed once the demo runs.
Uint32 SDLCALL type_the_rest(Uint32, void*) {
  type(bench_window, "\r\r9\r\r");
  return 0;
}

// The title's keys, the banner's, 9 at the menu and the credits' keys.
Uint32 SDLCALL type_the_way_out(Uint32, void*) {
  type(bench_window, "\r\r\r\r9\r\r");
  return 0;
}

// A run in a window: `first` typed at once, and `later` called after
// `delay_ms` to type the rest; it ends at the menu.
void measure_run(benchmark::State& state, const std::string& first, Uint32 delay_ms,
                 SDL_TimerCallback later) {
  for (auto _ : state) {
    host::window::WindowHost host;
    std::string error;
    if (!host.open(false, host::render::Scaling::sharp, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    SDL_InitSubSystem(SDL_INIT_TIMER);
    bench_window = host.window();
    type(host.window(), first);
    const SDL_TimerID timer = SDL_AddTimer(delay_ms, later, nullptr);
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    // The calling thread's: the program's own, without the audio callback or
    // a software renderer's threads.
    const double thread_before = cpu_seconds(RUSAGE_THREAD);
    const auto wall_before = std::chrono::steady_clock::now();
    const std::uint64_t frames_before = host.frames_presented();
    const machine::ProgramEnd end = host::run(host, {}, {&host});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const double thread_cpu = cpu_seconds(RUSAGE_THREAD) - thread_before;
    SDL_RemoveTimer(timer);
    if (end.status != 0) {
      state.SkipWithError("the run did not end at the menu");
      return;
    }
    measured = true;
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_share"] = cpu / wall;
    state.counters["program_thread_cpu_s"] = thread_cpu;
    state.counters["frames_per_s"] =
        static_cast<double>(host.frames_presented() - frames_before) / wall;
  }
}

void WindowDemo(benchmark::State& state) {
  // Title, banner, menu choice 2, credits, the demo's intro pages.
  measure_run(state, "\r\r\r\r2\r\r\r\r\r\r", 30'000, type_the_rest);
}
BENCHMARK(WindowDemo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Only the cursor blinks.
void WindowIdleAtTitle(benchmark::State& state) {
  measure_run(state, "", 10'000, type_the_way_out);
}
BENCHMARK(WindowIdleAtTitle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Like BENCHMARK_MAIN, but a run that measured nothing (no display, no
// window) fails instead of ending with status 0.
int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::string_view(argv[i]).starts_with("--benchmark_list_tests");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!measured && !listing) {
    std::fprintf(stderr,
                 "window_bench: nothing was measured (it needs a display, or "
                 "SDL_VIDEODRIVER=dummy)\n");
    return 1;
  }
  return 0;
}
