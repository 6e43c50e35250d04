#include "host/headless/scripted_run.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "host/exit_status.hpp"

namespace host {

namespace {

int refuse(const std::string& message) {
  std::cerr << "bmdinfo: " << message << '\n';
  return exit_status::refused;
}

// What a run that ran out of keys tells a user who gave none, or too few.
std::string keys_ran_out(int key_wait) {
  return "the key script ran out at key wait " + std::to_string(key_wait) +
         "; give the keys with --keys KEYS or --keys-file FILE (see --help)";
}

}  // namespace

int run_headless_with_outputs(HeadlessSettings settings, const OutputPaths& o) {
  // Standard output to a closed pipe is a write error, not the end of the
  // run: the trace, the pictures and the sound are still completed.
  std::signal(SIGPIPE, SIG_IGN);

  // Every output is checked, and opened without truncating, before any of
  // them is written; a refusal leaves the files as they were.
  const std::string clash = find_output_clash(o);
  if (!clash.empty())
    return refuse(clash);
  std::string error;
  PendingOutput trace_output, wav_output;
  std::optional<ScreenshotWriter> screenshots;
  const bool outputs_ready =
      (!o.trace || trace_output.open(*o.trace, "the trace file", error)) &&
      (!o.wav || wav_output.open(*o.wav, "the sound file", error)) &&
      (!o.screenshots || screenshots.emplace(*o.screenshots).prepare(error)) &&
      (!o.trace || trace_output.commit(error)) && (!o.wav || wav_output.commit(error));
  if (!outputs_ready) {
    trace_output.discard();
    wav_output.discard();
    return refuse(error);
  }

  std::optional<DescriptorStream> trace_file;
  std::ostringstream no_trace;
  if (o.trace)
    trace_file.emplace(trace_output.release());
  TraceWriter trace(trace_file ? trace_file->stream() : no_trace);
  std::optional<audio::SpeakerRecording> sound;
  if (o.wav && !sound.emplace().open(wav_output.release()))
    return refuse("cannot write the sound file " + *o.wav);

  const HeadlessRecorders recorders{screenshots ? &*screenshots : nullptr,
                                    sound ? &*sound : nullptr};
  const HeadlessEnd end =
      run_headless(std::move(settings), o.trace ? &trace : nullptr, stdout, recorders);
  // A picture, the sound file, the trace or standard output lost on the way
  // is a run that did not do what it was asked, whatever the program's own
  // status.
  int failed = 0;
  if (screenshots && !screenshots->error().empty())
    failed = refuse(screenshots->error());
  if (sound && sound->full()) {
    constexpr auto minutes = audio::wav_max_samples / audio::SpeakerRecording::sample_rate_hz / 60;
    failed = refuse("the run outlasted the sound file " + *o.wav + ": a WAV file holds " +
                    std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
                    " min at 44100 Hz, and it holds the run's first " +
                    std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min");
  } else if (sound && !sound->ok()) {
    failed = refuse("cannot write the sound file " + *o.wav);
  }
  if (o.trace && !trace.ok())
    failed = refuse("cannot write the trace file " + *o.trace);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    failed = refuse("cannot write standard output");
  if (end.reason == machine::EndReason::keys_exhausted)
    std::cerr << "bmdinfo: " << keys_ran_out(end.key_waits) << '\n';
  return failed != 0 ? failed : end.status;
}

}  // namespace host
