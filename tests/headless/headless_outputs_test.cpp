// The headless run's files: checked before anything is written, never two
// outputs in one file, and every failure to read or write one ends the run
// with status 2 and a message naming it.

#include "host/headless/outputs.hpp"

#include "host/headless/headless_host.hpp"
#include "host/key_script.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace host {
namespace {

namespace fs = std::filesystem;

// Title, banner, menu, 9, credits: status 0, and a line feed on standard
// output for the digit.
constexpr const char* to_the_menu_and_out = "'\\r\\r\\r\\r9\\r\\r'";

struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name)
      : path(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Ended {
  int status = -1;
  std::string err;
};

// Runs a shell line in which BMDINFO stands for the program; standard input
// is /dev/null unless the line says otherwise.
Ended run_shell(const std::string& line, const fs::path& folder) {
  std::string command = line;
  for (std::size_t at; (at = command.find("BMDINFO")) != std::string::npos;)
    command.replace(at, 7, BMDINFO_PATH);
  const fs::path err = folder / "stderr.txt";
  const std::string full = "{ " + command + " ; } </dev/null 2>" + err.string();
  const int raw = std::system(full.c_str());
  Ended e{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err)};
  fs::remove(err);
  return e;
}

// Every line of a trace is a JSON object; the last is the exit event.
std::vector<nlohmann::json> trace_events(const fs::path& path) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);)
    events.push_back(nlohmann::json::parse(line));
  return events;
}

// The WAV's header agrees with the file's length (a run that never reads the
// virtual clock lasts no time).
void expect_whole_wav(const fs::path& path) {
  const std::string b = read_file(path);
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  std::uint32_t data = 0;
  for (int i = 3; i >= 0; --i)
    data = data << 8 | static_cast<unsigned char>(b[40 + static_cast<std::size_t>(i)]);
  EXPECT_EQ(data + 44, b.size());
}

TEST(HeadlessOutputs, ATraceThatCannotBeWrittenEndsWithStatus2) {
  TempFolder folder("bmdinfo_trace_fails");
  const std::string trace = (folder.path / "trace.jsonl").string();
  // /dev/full takes no byte; a file size limit cuts the trace mid-run as a
  // full disk does (dash counts it in blocks of 512 bytes).
  const std::string cases[] = {
      "BMDINFO --headless --keys " + std::string(to_the_menu_and_out) + " --trace /dev/full",
      "ulimit -f 8; trap '' XFSZ; BMDINFO --headless --keys " + std::string(to_the_menu_and_out) +
          " --trace " + trace,
  };
  for (const std::string& line : cases) {
    const Ended e = run_shell(line + " >/dev/null", folder.path);
    EXPECT_EQ(e.status, 2) << line;
    EXPECT_NE(e.err.find("cannot write the trace file"), std::string::npos) << line << e.err;
  }
}

// One rule for every output named: the file, or the folder of --screenshots
// and --export, is made when missing; a missing folder it would go in is
// not (a mistyped path is refused, not made).
TEST(HeadlessOutputs, NoOutputMakesAMissingFolderToGoIn) {
  TempFolder folder("bmdinfo_output_parents");
  const fs::path missing = folder.path / "missing";
  struct Case {
    std::string arguments;
    std::string says;
  };
  const std::string keys = std::string(" --keys ") + to_the_menu_and_out;
  const Case cases[] = {
      {"--headless --trace " + (missing / "t.jsonl").string() + keys,
       "cannot write the trace file " + (missing / "t.jsonl").string() +
           ": No such file or directory"},
      {"--headless --wav " + (missing / "s.wav").string() + keys,
       "cannot write the sound file " + (missing / "s.wav").string() +
           ": No such file or directory"},
      {"--headless --screenshots " + (missing / "shots").string() + keys,
       "cannot make the screenshot folder " + (missing / "shots").string() +
           ": No such file or directory"},
      {"--export " + (missing / "art").string(), "cannot make the export folder " +
                                                     (missing / "art").string() +
                                                     ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const Ended e = run_shell("BMDINFO " + c.arguments + " >/dev/null", folder.path);
    EXPECT_EQ(e.status, 2) << c.arguments;
    EXPECT_NE(e.err.find(c.says), std::string::npos) << c.arguments << ": " << e.err;
    EXPECT_FALSE(fs::exists(missing)) << c.arguments;
  }
  // In a folder that is there, each is made.
  const Ended made =
      run_shell("BMDINFO --headless" + keys + " --trace " + (folder.path / "t.jsonl").string() +
                    " --wav " + (folder.path / "s.wav").string() + " --screenshots " +
                    (folder.path / "shots").string() + " >/dev/null",
                folder.path);
  EXPECT_EQ(made.status, 0) << made.err;
  for (const char* name : {"t.jsonl", "s.wav", "shots/0001-key_wait.png"})
    EXPECT_TRUE(fs::exists(folder.path / name)) << name;
}

TEST(HeadlessOutputs, AKeyFileThatCannotBeReadIsRefusedNamingIt) {
  TempFolder folder("bmdinfo_key_files");
  const std::string dir = folder.path.string();
  const std::string missing = (folder.path / "missing").string();
  const std::string long_file = (folder.path / "long.txt").string();
  std::ofstream(long_file) << std::string(17 * 1024 * 1024, 'r');
  struct Case {
    std::string arguments;
    std::string says;
  };
  const Case cases[] = {
      {"--keys-file " + dir, "cannot read the key file " + dir + ": Is a directory"},
      {"--keys-file /proc/self/mem", "cannot read the key file /proc/self/mem: "},
      {"--keys-file " + missing, "cannot read the key file " + missing + ": No such file"},
      {"--keys-file - <&-", "cannot read the key file -: standard input is closed"},
      {"--keys-file - <" + dir, "cannot read the key file - (standard input): Is a directory"},
      // Read no further than the first byte no script holds, and no more
      // than 16 MB of good ones.
      {"--keys-file /dev/zero", "the key file /dev/zero: key script, character 1: only printable"},
      {"--keys-file - </dev/zero", "the key file -: key script, character 1: only printable"},
      {"--keys-file " + long_file, "longer than 16 MB"},
  };
  for (const Case& c : cases) {
    const Ended e = run_shell("BMDINFO --headless " + c.arguments + " >/dev/null", folder.path);
    EXPECT_EQ(e.status, 2) << c.arguments;
    EXPECT_NE(e.err.find(c.says), std::string::npos) << c.arguments << ": " << e.err;
  }
}

TEST(HeadlessOutputs, AClosedStandardDescriptorIsNeverAnOutputFile) {
  TempFolder folder("bmdinfo_closed_fds");
  const fs::path trace = folder.path / "trace.jsonl";
  const fs::path wav = folder.path / "sound.wav";
  // The keys run out at the menu: a message on standard error, line feeds
  // on standard output.
  for (const char* closing : {">&-", "2>&-", "<&- >&- 2>&-"}) {
    const Ended e = run_shell("BMDINFO --headless --keys '\\r\\r\\r\\r5' --trace " +
                                  trace.string() + " --wav " + wav.string() + " " + closing,
                              folder.path);
    EXPECT_EQ(e.status, 130) << closing;
    std::vector<nlohmann::json> events;
    ASSERT_NO_THROW(events = trace_events(trace)) << closing;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().at("event"), "start") << closing;
    EXPECT_EQ(events.back().at("event"), "exit") << closing;
    expect_whole_wav(wav);
  }
}

// Starts bmdinfo with `arguments`, standard input /dev/null, standard output
// on `out`, standard error into `err`, SIGPIPE at its default action.
pid_t spawn_bmdinfo(std::vector<std::string> arguments, int out, const fs::path& err) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files, out, 1);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  arguments.insert(arguments.begin(), BMDINFO_PATH);
  std::vector<char*> argv;
  for (auto& a : arguments)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, BMDINFO_PATH, &files, &attributes, argv.data(), environ) != 0)
    child = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return child;
}

TEST(HeadlessOutputs, StandardOutputToAClosedPipeIsAWriteErrorAndTheRunGoesOn) {
  TempFolder folder("bmdinfo_closed_pipe");
  const fs::path trace = folder.path / "trace.jsonl";
  const fs::path wav = folder.path / "sound.wav";
  const fs::path err = folder.path / "stderr.txt";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  const pid_t child =
      spawn_bmdinfo({"--headless", "--keys", "\\r\\r\\r\\r9\\r\\r", "--trace", trace, "--wav", wav},
                    pipe_fds[1], err);
  ::close(pipe_fds[1]);
  ASSERT_GT(child, 0);
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);

  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  EXPECT_NE(read_file(err).find("cannot write standard output"), std::string::npos);
  const auto events = trace_events(trace);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("event"), "exit");
  EXPECT_EQ(events.back().at("status"), 0);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const nlohmann::json& e) { return e.at("event") == "stdout"; }));
  expect_whole_wav(wav);
}

// SIGINT, SIGTERM and SIGHUP end a run as the break key does, with their
// statuses: the trace ends with its exit event, the WAV is whole.
TEST(HeadlessOutputs, AnEndingSignalEndsTheRunWithItsTraceWhole) {
  TempFolder folder("bmdinfo_signals");
  const fs::path trace = folder.path / "trace.jsonl";
  const fs::path wav = folder.path / "sound.wav";
  const int null = ::open("/dev/null", O_WRONLY);
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{SIGHUP, 129}}) {
    fs::remove(trace);
    // Into the demo on the real clock: a minute of mode 19.
    const pid_t child =
        spawn_bmdinfo({"--headless", "--clock", "real", "--keys", "\\r\\r\\r\\r2\\r\\r\\r\\r\\r",
                       "--trace", trace, "--wav", wav},
                      null, folder.path / "stderr.txt");
    ASSERT_GT(child, 0);
    // The first key wait is in the file once the run has begun.
    for (int i = 0; i < 400 && read_file(trace).find("\"key_wait\"") == std::string::npos; ++i)
      ::usleep(25'000);
    ::kill(child, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    const auto events = trace_events(trace);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("event"), "exit");
    EXPECT_EQ(events.back().at("status"), c.status);
    EXPECT_EQ(events.back().at("reason"), "break");
    expect_whole_wav(wav);
  }
  ::close(null);
}

TEST(HeadlessOutputs, TwoOutputsInOneFileOrWhereAPictureGoesAreAClash) {
  TempFolder folder("bmdinfo_clashes");
  const fs::path& d = folder.path;
  std::ofstream(d / "keys.txt") << "\\r";
  std::ofstream(d / "trace.jsonl") << "old";
  fs::create_hard_link(d / "trace.jsonl", d / "hard.jsonl");
  fs::create_symlink(d / "trace.jsonl", d / "soft.jsonl");
  fs::create_directories(d / "shots");
  const auto at = [&](const char* name) { return (d / name).string(); };
  struct Case {
    OutputPaths paths;
    bool clash;
  };
  const Case cases[] = {
      {{{}, at("t"), at("t"), {}}, true},
      {{{}, at("new.jsonl"), at("sub/../new.jsonl"), {}}, true},
      {{at("keys.txt"), at("keys.txt"), {}, {}}, true},
      {{{}, at("trace.jsonl"), at("hard.jsonl"), {}}, true},
      {{at("soft.jsonl"), {}, at("trace.jsonl"), {}}, true},
      {{{}, at("shots"), {}, at("shots")}, true},
      {{{}, at("shots/0001-key_wait.png"), {}, at("shots")}, true},
      {{{}, {}, at("shots/10000-frame.png"), at("shots")}, true},
      {{at("new/0002-frame.png"), {}, {}, at("new/")}, true},
      {{{}, at("trace.jsonl"), at("sound.wav"), at("shots")}, false},
      {{at("keys.txt"), at("shots/notes.jsonl"), at("shots/0001-key_wait.wav"), at("shots")},
       false},
      {{{}, at("shots/01234-frame.png"), {}, at("shots")}, false},
      {{{}, "/dev/null", "/dev/null", {}}, false},
  };
  for (const Case& c : cases) {
    const std::string found = find_output_clash(c.paths);
    EXPECT_EQ(!found.empty(), c.clash)
        << c.paths.keys_file.value_or("-") << " " << c.paths.trace.value_or("-") << " "
        << c.paths.wav.value_or("-") << " " << c.paths.screenshots.value_or("-") << ": " << found;
  }
  // Standard input as the key file is the file it reads.
  const int keys = ::open(at("keys.txt").c_str(), O_RDONLY);
  EXPECT_NE(find_output_clash({"-", at("keys.txt"), {}, {}}, keys), "");
  EXPECT_EQ(find_output_clash({"-", at("trace.jsonl"), {}, {}}, keys), "");
  ::close(keys);
}

// A refused run writes nothing: an existing trace keeps its bytes, a new
// one is not left behind, and a key file named as an output is untouched.
TEST(HeadlessOutputs, ARefusedRunLeavesEveryFileAsItWas) {
  TempFolder folder("bmdinfo_refused");
  const fs::path& d = folder.path;
  std::ofstream(d / "file") << "x";
  const std::string trace = (d / "trace.jsonl").string();
  const std::string keys = (d / "keys.txt").string();
  const std::string refusals[] = {
      "--screenshots " + (d / "file" / "shots").string(),
      "--wav " + (d / "missing" / "sound.wav").string(),
      "--wav " + trace,
      "--wav " + (d / "sh" / "0003-frame.png").string() + " --screenshots " + (d / "sh").string(),
  };
  for (const bool existing : {true, false}) {
    for (const std::string& refusal : refusals) {
      fs::remove(trace);
      if (existing)
        std::ofstream(trace) << "earlier run";
      std::ofstream(keys) << "\\r\\r\\r";
      const Ended e =
          run_shell("BMDINFO --headless --keys-file " + keys + " --trace " + trace + " " + refusal,
                    folder.path);
      EXPECT_EQ(e.status, 2) << refusal;
      EXPECT_FALSE(e.err.empty()) << refusal;
      EXPECT_EQ(fs::exists(trace), existing) << refusal;
      if (existing) {
        EXPECT_EQ(read_file(trace), "earlier run") << refusal;
      }
      EXPECT_EQ(read_file(keys), "\\r\\r\\r") << refusal;
      EXPECT_FALSE(fs::exists(d / "sh" / "0003-frame.png")) << refusal;
    }
  }
  // The key file as the trace: refused, the keys kept.
  const Ended e =
      run_shell("BMDINFO --headless --keys-file " + keys + " --trace " + keys, folder.path);
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(read_file(keys), "\\r\\r\\r");
}

TEST(HeadlessOutputs, AKeyScriptThatRunsOutSaysWhereAndHowToGiveKeys) {
  TempFolder folder("bmdinfo_keys_run_out");
  struct Case {
    const char* keys;
    const char* says;
  };
  const Case cases[] = {
      {"", "the key script ran out at key wait 1;"},
      {"--keys '\\r\\r\\r'", "the key script ran out at key wait 4;"},
  };
  for (const Case& c : cases) {
    const Ended e =
        run_shell(std::string("BMDINFO --headless ") + c.keys + " >/dev/null", folder.path);
    EXPECT_EQ(e.status, 130) << c.keys;
    EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("--keys"), std::string::npos) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
  }
}

// A stream that notes, at each flush, the last event written before it.
class FlushLog : public std::stringbuf {
 public:
  std::vector<std::string> flushed_after;

 protected:
  int sync() override {
    const std::string text = str();
    const std::size_t end = text.size() - 1;
    const std::size_t start = text.rfind('\n', end - 1) + 1;
    flushed_after.push_back(
        nlohmann::json::parse(text.substr(start, end - start)).at("event").get<std::string>());
    return 0;
  }
};

// The trace is flushed once at every key wait, after its event, and once
// after the exit event: a killed run keeps all up to its last key wait, and
// the events between cost no write each.
TEST(HeadlessOutputs, TheTraceIsFlushedAtEveryKeyWaitAndAtTheExit) {
  FlushLog log;
  std::ostream stream(&log);
  TraceWriter trace(stream);
  std::FILE* out = std::fopen("/dev/null", "w");
  HeadlessSettings settings{parse_key_script("\\r\\r\\r\\r2\\r\\r\\r\\r\\r\\r\\r\\r9\\r\\r")};
  const auto end = run_headless(std::move(settings), &trace, out);
  std::fclose(out);
  ASSERT_EQ(end.status, 0);
  std::vector<std::string> expected(static_cast<std::size_t>(end.key_waits), "key_wait");
  expected.push_back("exit");
  EXPECT_EQ(log.flushed_after, expected);
}

}  // namespace
}  // namespace host
