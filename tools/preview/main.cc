// orvane-preview: runs every frame of a picture or video through orvane and
// writes the result with the background blurred or replaced and the mask
// beside it. ffmpeg decodes and encodes in processes of their own; frames go
// to orvane a few ahead of their masks, so decoding, segmenting, composing
// and encoding overlap.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/cpp/frame_client.h"
#include "tools/preview/compose.h"
#include "tools/preview/media.h"
#include "tools/preview/options.h"
#include "tools/preview/progress.h"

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

// The orvane installed beside this program, else the one in PATH.
std::string DefaultOrvane() {
  std::error_code error;
  const std::filesystem::path beside =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "orvane";
  return !error && access(beside.c_str(), X_OK) == 0 ? beside.string() : "orvane";
}

// The --image picture, scaled to cover width x height.
bool LoadPicture(const std::string& path, int width, int height, std::vector<uint8_t>* rgba,
                 std::string* error) {
  FrameReader reader;
  if (!reader.Start(path, width, height, FrameReader::Fit::kCover, true, error)) return false;
  rgba->resize(size_t(width) * size_t(height) * 4);
  if (!reader.Read(rgba->data(), rgba->size()) || !reader.Finish()) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

int Run(const Options& options) {
  std::string error;
  MediaInfo info;
  if (!Probe(options.input, &info, &error)) {
    Complain("cannot read " + options.input + ": " + error);
    return 1;
  }
  std::error_code same_error;
  if (std::filesystem::equivalent(options.input, options.output, same_error)) {
    Complain("the output would overwrite the input");
    return 1;
  }
  Background background{options.background, {options.rgb[0], options.rgb[1], options.rgb[2]}, {}};
  if (background.kind == Background::Kind::kPicture &&
      !LoadPicture(options.picture, info.width, info.height, &background.rgba, &error)) {
    Complain(error);
    return 1;
  }
  Compositor compositor(info.width, info.height, std::move(background));
  const bool picture_out = IsPictureName(options.output);

  host::FrameClient filter;
  FrameReader reader;
  FrameWriter writer;
  const std::string orvane = options.orvane.empty() ? DefaultOrvane() : options.orvane;
  if (!filter.Start(
          orvane,
          {.accurate = options.accurate, .send_ahead = kAhead + 1, .own_process_group = true},
          &error) ||
      !reader.Start(options.input, info.width, info.height, FrameReader::Fit::kStretch, picture_out,
                    &error) ||
      !writer.Start(options.output, compositor.output_width(), compositor.output_height(),
                    info.frame_rate, &error)) {
    Complain(error);
    return 1;
  }

  const size_t frame_size = size_t(info.width) * size_t(info.height) * 4;
  std::vector<std::vector<uint8_t>> frames(kAhead + 1, std::vector<uint8_t>(frame_size));
  std::vector<uint8_t> out(frame_size * 2);
  host::Mask mask;
  ProgressBar progress(picture_out ? 1 : info.frames, !picture_out && isatty(STDERR_FILENO));
  int64_t sent = 0;
  int64_t done = 0;
  int64_t unmasked = 0;
  bool input_ended = false;
  std::string failure;
  for (;;) {
    while (!input_ended && stop_signal == 0 && sent - done < int64_t(frames.size())) {
      std::vector<uint8_t>& frame = frames[size_t(sent) % frames.size()];
      input_ended = !reader.Read(frame.data(), frame.size()) ||
                    !filter.Send(uint32_t(info.width), uint32_t(info.height), frame.data());
      if (!input_ended) ++sent;
    }
    if (done == sent) break;
    if (!filter.Receive(&mask)) {
      failure = "orvane ended before it answered frame " + std::to_string(done + 1);
      break;
    }
    if (mask.data.empty()) ++unmasked;
    compositor.Compose(frames[size_t(done) % frames.size()].data(), mask, out.data());
    if (!writer.Write(out.data(), out.size())) {
      failure = "ffmpeg stopped taking frames for " + options.output;
      break;
    }
    progress.Update(++done);
  }

  const bool cut_short = stop_signal != 0 || !failure.empty();
  if (cut_short) reader.Stop();
  const bool decoded = reader.Finish() || cut_short;
  filter.CloseInput();
  const int filter_status = filter.Wait();
  const bool written = writer.Finish();
  progress.Finish(done);

  if (!failure.empty()) Complain(failure);
  if (!decoded) Complain("ffmpeg could not decode all of " + options.input);
  if (filter_status != 0 && failure.empty()) {
    Complain("orvane ended with status " + std::to_string(filter_status));
  }
  if (!written) Complain("ffmpeg could not write " + options.output);
  if (done == 0 && !cut_short) Complain(options.input + " has no frames");
  if (unmasked > 0) {
    Complain("orvane made no mask for " + std::to_string(unmasked) + " of " + std::to_string(done) +
             " frames; they are shown as they are");
  }
  if (stop_signal != 0) {
    Complain("stopped after " + std::to_string(done) + " frames; " + options.output +
             " holds them");
    return 128 + stop_signal;
  }
  return failure.empty() && decoded && filter_status == 0 && written && done > 0 ? 0 : 1;
}

}  // namespace
}  // namespace orvane::preview

int main(int argc, char** argv) {
  using namespace orvane::preview;
  Options options;
  std::string error;
  if (!ParseOptions(argc - 1, argv + 1, &options, &error)) {
    std::fprintf(stderr, "orvane-preview: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  CatchStopSignals();
  return Run(options);
}
