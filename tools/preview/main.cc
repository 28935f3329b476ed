// orvane-preview: runs every frame of a picture or video through orvane and
// writes the person over a new background (or the mask, or the person over
// transparency). ffmpeg decodes and encodes in processes of their own; frames
// go to orvane a few ahead of their masks, and threads of the tool decode
// ahead and compose each answered frame for the encoder (see frame_stages.h),
// so decoding, segmenting, composing and encoding overlap. With --live the
// frames are taken as they come and dropped when the tool falls behind.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/cpp/frame_client.h"
#include "tools/preview/compose.h"
#include "tools/preview/frame_stages.h"
#include "tools/preview/media.h"
#include "tools/preview/options.h"
#include "tools/preview/progress.h"
#include "tools/preview/stage_times.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
#endif

namespace orvane::preview {
namespace {

// Frames sent to orvane ahead of the one being composed.
constexpr int kAhead = 2;

volatile std::sig_atomic_t stop_signal = 0;

void OnStopSignal(int signal) { stop_signal = signal; }

// Ctrl-C (or SIGTERM) stops the reading of frames; the frames under way are
// finished and the output file closed properly. A second one ends the tool
// at once.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void Complain(const std::string& message) {
  std::fprintf(stderr, "orvane-preview: %s\n", message.c_str());
}

// The orvane beside this program (installed), or in the build tree's orvane/
// folder, else the one in PATH.
std::string DefaultOrvane() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "orvane";
  const std::filesystem::path folder = self.parent_path();
  for (const std::filesystem::path& candidate :
       {folder / "orvane", folder.parent_path().parent_path() / "orvane" / "orvane"}) {
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, error)) {
      return candidate.string();
    }
  }
  return "orvane";
}

// What can be told before any program starts: an input that is not there, an
// output folder that is not there or not writable. Inputs with a format
// (devices, synthetic sources) and URLs are left to ffmpeg.
bool CheckFiles(const Options& options, std::string* error) {
  if (options.input_format.empty() && options.input.find("://") == std::string::npos &&
      access(options.input.c_str(), R_OK) != 0) {
    *error = "cannot read " + options.input + ": " + std::strerror(errno);
    return false;
  }
  if (options.output_format.empty()) {
    std::filesystem::path folder = std::filesystem::path(options.output).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code status_error;
    if (!std::filesystem::is_directory(folder, status_error)) {
      *error = "cannot write " + options.output + ": no folder " + folder.string();
      return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
      *error = "cannot write " + options.output + ": the folder " + folder.string() +
               " is not writable";
      return false;
    }
  }
  return true;
}

// The --image picture, scaled to cover width x height.
bool LoadPicture(const std::string& path, int width, int height, std::vector<uint8_t>* rgba,
                 std::string* error) {
  if (access(path.c_str(), R_OK) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  InputSource input;
  input.path = path;
  FrameReader reader;
  if (!reader.Start(input, width, height, FrameReader::Fit::kCover, true, error)) {
    return false;
  }
  rgba->resize(size_t(width) * size_t(height) * 4);
  if (!reader.Read(rgba->data(), rgba->size()) || !reader.Finish()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

// Devices deliver frames at their own pace; everything else is read at the
// pace its timestamps say when live.
bool IsDevice(const Options& options) {
  for (const char* format : {"v4l2", "video4linux2", "x11grab", "kmsgrab", "fbdev", "pulse",
                             "alsa", "decklink"}) {
    if (options.input_format == format) return true;
  }
  return options.input.starts_with("/dev/");
}

// What every run needs: the input, its size and rate, the compositor, the
// three programs started.
struct Session {
  InputSource input;
  MediaInfo info;
  OutputTarget output;
  bool picture_out = false;
  host::FrameClient filter;
  FrameReader reader;
  FrameWriter writer;
};

// Probes, checks and starts everything; false after saying why.
bool Open(const Options& options, Session* session, std::unique_ptr<Compositor>* compositor) {
  std::string error;
  if (!CheckFiles(options, &error)) {
    Complain(error);
    return false;
  }
  session->input = {.path = options.input,
                    .format = options.input_format,
                    .start = options.start,
                    .duration = options.duration,
                    .realtime = options.live && !IsDevice(options)};
  MediaInfo& info = session->info;
  if (!Probe(session->input, &info, &error)) {
    Complain("cannot read " + options.input + ": " + error);
    return false;
  }
  std::error_code same_error;
  if (std::filesystem::equivalent(options.input, options.output, same_error)) {
    Complain("the output would overwrite the input");
    return false;
  }
  session->picture_out = options.output_format.empty() && IsPictureName(options.output);
  Background background{options.background,
                        {options.rgb[0], options.rgb[1], options.rgb[2]},
                        {},
                        options.blur_radius};
  if (background.kind == Background::Kind::kPicture &&
      !LoadPicture(options.picture, info.width, info.height, &background.rgba, &error)) {
    Complain(error);
    return false;
  }
  *compositor = std::make_unique<Compositor>(info.width, info.height, options.output_kind,
                                             std::move(background), options.mask);
  session->output = {.path = options.output,
                     .format = options.output_format,
                     .width = (*compositor)->output_width(),
                     .height = (*compositor)->output_height(),
                     .channels = (*compositor)->output_channels(),
                     // A composite video goes to the encoder in its own 4:2:0.
                     .yuv = !session->picture_out && options.output_format.empty() &&
                            (options.output_kind == Output::kComposite ||
                             options.output_kind == Output::kSideBySide) &&
                            (*compositor)->output_width() % 2 == 0 &&
                            (*compositor)->output_height() % 2 == 0,
                     .transparent = options.output_kind == Output::kTransparent,
                     .frame_rate = info.frame_rate,
                     .live = options.live,
                     .sound = &session->input,
                     .audio_codec = info.audio_codec};
  std::vector<std::string> encoder;
  if (!EncoderCommand(session->output, &encoder, &error)) {
    Complain(error);
    return false;
  }
  const std::string orvane = options.orvane.empty() ? DefaultOrvane() : options.orvane;
  if (!session->filter.Start(
          orvane,
          {.accurate = options.accurate, .send_ahead = kAhead + 1, .own_process_group = true},
          &error) ||
      !session->reader.Start(session->input, info.width, info.height, FrameReader::Fit::kStretch,
                             session->picture_out, &error) ||
      !session->writer.Start(session->output, &error)) {
    Complain(error);
    return false;
  }
  return true;
}

struct Counts {
  int64_t done = 0;
  int64_t unmasked = 0;
  std::string failure;
};

// Sends frames while fewer than `in_flight` are with orvane, and hands each
// answer with its frame to the compose stage. `next(frame, wait)` gives the
// next frame; without `wait` it may give none yet (live, while frames are in
// flight). The frames' ring holds those with orvane, the one handed over and
// the one being composed.
template <typename NextFrame>
void Pump(Session* session, Compositor* compositor, int in_flight, NextFrame next,
          std::function<void(int64_t)> on_frame, StageTimes* times, Counts* counts) {
  const MediaInfo& info = session->info;
  const size_t frame_size = size_t(info.width) * size_t(info.height) * 4;
  const int ring = in_flight + 2;
  std::vector<Frame> frames(static_cast<size_t>(ring));
  for (Frame& frame : frames) frame.rgba.resize(frame_size);
  std::vector<double> send_ms(static_cast<size_t>(ring), 0.0);
  ComposeStage stage(&session->writer, session->output.yuv, compositor, times,
                     std::move(on_frame));
  host::Mask mask;
  int64_t sent = 0, received = 0;
  bool input_ended = false;
  while (!stage.failed()) {
    while (!input_ended && stop_signal == 0 && sent - received < in_flight) {
      stage.WaitDone(sent - ring + 1);  // the ring's next frame is free
      Frame& frame = frames[size_t(sent % ring)];
      Clock::time_point start = Clock::now();
      const Got got = next(&frame, sent == received);
      if (got == Got::kNone) break;
      if (got == Got::kFrame) times->Add(Stage::kRead, MsSince(start));
      start = Clock::now();
      input_ended =
          got == Got::kEnd ||
          !session->filter.Send(uint32_t(info.width), uint32_t(info.height), frame.rgba.data());
      send_ms[size_t(sent % ring)] = MsSince(start);
      if (!input_ended) ++sent;
    }
    if (received == sent) break;
    const Clock::time_point start = Clock::now();
    if (!session->filter.Receive(&mask)) {
      counts->failure = "orvane ended before it answered frame " + std::to_string(received + 1);
      break;
    }
    times->Add(Stage::kOrvane, send_ms[size_t(received % ring)] + MsSince(start));
    if (mask.data.empty()) ++counts->unmasked;
    stage.Hand(&frames[size_t(received % ring)], &mask);
    ++received;
  }
  stage.Finish();
  counts->done = stage.done();
  if (stage.failed() && counts->failure.empty()) {
    counts->failure = "ffmpeg stopped taking frames for " + session->output.path;
  }
}

// Ends the programs, draws the last status line (`last_line`) and says what
// went wrong; the exit status.
template <typename LastLine>
int Close(const Options& options, Session* session, const Counts& counts, bool reader_done,
          LastLine last_line) {
  const bool cut_short = stop_signal != 0 || !counts.failure.empty();
  if (cut_short && !reader_done) session->reader.Stop();
  const bool decoded = session->reader.Finish() || cut_short;
  session->filter.CloseInput();
  const int filter_status = session->filter.Wait();
  const bool written = session->writer.Finish();
  last_line();

  if (!counts.failure.empty()) Complain(counts.failure);
  if (!decoded) Complain("ffmpeg could not decode all of " + options.input);
  if (filter_status != 0 && counts.failure.empty()) {
    Complain("orvane ended with status " + std::to_string(filter_status));
  }
  if (!written) Complain("ffmpeg could not write " + options.output);
  if (counts.done == 0 && !cut_short) Complain(options.input + " has no frames");
  if (counts.unmasked > 0) {
    Complain("orvane made no mask for " + std::to_string(counts.unmasked) + " of " +
             std::to_string(counts.done) + " frames; they are shown as they are");
  }
  if (stop_signal != 0) {
    Complain("stopped after " + std::to_string(counts.done) + " frames; " + options.output +
             " holds them");
    return 128 + stop_signal;
  }
  return counts.failure.empty() && decoded && filter_status == 0 && written && counts.done > 0 ? 0
                                                                                               : 1;
}

int Run(const Options& options) {
  Session session;
  std::unique_ptr<Compositor> compositor;
  if (!Open(options, &session, &compositor)) return 1;
  const MediaInfo& info = session.info;
  ProgressBar progress(session.picture_out ? 1 : info.frames,
                       !session.picture_out && isatty(STDERR_FILENO));
  Counts counts;
  StageTimes times;
  // A thread decodes a few frames ahead of the loop.
  DecodedFrames decoded(size_t(info.width) * size_t(info.height) * 4, kAhead, false);
  std::thread reading([&] { decoded.ReadAll(&session.reader); });
  Pump(
      &session, compositor.get(), kAhead + 1,
      [&](Frame* frame, bool) { return decoded.Take(frame, true, stop_signal); },
      [&](int64_t done) { progress.Update(done); }, &times, &counts);
  decoded.Stop();
  if (stop_signal != 0 || !counts.failure.empty()) session.reader.Stop();
  reading.join();
  return Close(options, &session, counts, true, [&] {
    progress.Finish(counts.done);
    if (options.stats) std::fputs(times.Table(counts.done, progress.Elapsed()).c_str(), stderr);
  });
}

// Live: a thread reads the decoder all the time, so that it never waits on
// the tool; the loop takes the newest frame whenever orvane can take one.
int RunLive(const Options& options) {
  Session session;
  std::unique_ptr<Compositor> compositor;
  if (!Open(options, &session, &compositor)) return 1;
  const MediaInfo& info = session.info;
  DecodedFrames latest(size_t(info.width) * size_t(info.height) * 4, 1, true);
  std::thread reading([&] { latest.ReadAll(&session.reader); });

  const bool terminal = isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto drawn = start;
  auto window_start = start;
  int64_t window_done = 0;
  double fps = 0;
  std::atomic<int64_t> dropped_starting{0};  // before the first frame was written
  Counts counts;
  StageTimes times;
  Pump(
      &session, compositor.get(), kAhead,
      [&](Frame* frame, bool wait) { return latest.Take(frame, wait, stop_signal); },
      [&](int64_t done) {
        if (done == 1) dropped_starting = latest.dropped();
        const auto now = std::chrono::steady_clock::now();
        const double window = std::chrono::duration<double>(now - window_start).count();
        if (window >= 1.0) {  // the rate over the last second or so
          fps = double(done - window_done) / window;
          window_start = now;
          window_done = done;
        }
        if (terminal && now - drawn >= std::chrono::milliseconds(200)) {
          drawn = now;
          const double seconds = std::chrono::duration<double>(now - start).count();
          std::fprintf(stderr, "\r%s\033[K",
                       FormatLive(done, latest.dropped(), seconds, fps).c_str());
          std::fflush(stderr);
        }
      },
      &times, &counts);
  session.reader.Interrupt();
  reading.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Close(options, &session, counts, true, [&] {
    std::fprintf(stderr, "%sorvane-preview: %s\n", terminal ? "\r\033[K" : "",
                 FormatLive(counts.done, latest.dropped(), seconds,
                            seconds > 0 ? double(counts.done) / seconds : 0)
                     .c_str());
    if (options.stats) {
      std::fputs(times.Table(counts.done, seconds).c_str(), stderr);
      std::fprintf(stderr, "dropped before the first frame was written: %lld, after: %lld\n",
                   static_cast<long long>(dropped_starting.load()),
                   static_cast<long long>(latest.dropped() - dropped_starting.load()));
    }
  });
}

}  // namespace
}  // namespace orvane::preview

int main(int argc, char** argv) {
  using namespace orvane::preview;
  Options options;
  std::string error;
  if (!ParseOptions(argc - 1, argv + 1, &options, &error)) {
    std::fprintf(stderr, "orvane-preview: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("orvane-preview %s\n", ORVANE_VERSION);
    return 0;
  }
  CatchStopSignals();
  return options.live ? RunLive(options) : Run(options);
}
