/*
 * Runs ffprobe and ffmpeg as child processes and builds their command lines. Probing turns
 * ffprobe's key=value lines into the size, rate, frame count and sound codec that the reader and
 * the encoder command are then set up with. Decoded and composed frames travel through pipes as
 * raw pixels without headers, so both ends must agree on size and pixel format. While the encoder
 * runs, a thread passes its messages on and watches for those that say the output was not
 * completed, which counts as a failure when writing finishes.
 */
#include "tools/preview/media.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <vector>

namespace orvane::preview {
namespace {

// The whole text must be a number: "30" passes, while "", "N/A" and "30x" fail. After a failure
// such as "30x" *value may already have been changed.
template <typename Number>
bool ParseNumber(std::string_view text, Number* value) {
  const char* end = text.data() + text.size();
  const auto [stop, fault] = std::from_chars(text.data(), end, *value);
  return fault == std::errc() && stop == end;
}

// A rate "num/den" with both parts positive.
bool ParseRate(std::string_view text, double* fps) {
  const size_t slash = text.find('/');
  int64_t num = 0;
  int64_t den = 0;
  // An unknown rate given as "0/0" is refused here, which also keeps the division below from
  // dividing by zero.
  if (slash == std::string_view::npos || !ParseNumber(text.substr(0, slash), &num) ||
      !ParseNumber(text.substr(slash + 1), &den) || num <= 0 || den <= 0) {
    return false;
  }
  *fps = double(num) / double(den);
  return true;
}

}  // namespace

// The fields are views into `text`, so they hold only as long as its characters do. *info is
// written at the very end and stays as it was on failure.
bool ParseProbe(std::string_view text, MediaInfo* info, std::string* error) {
  std::map<std::string_view, std::string_view> fields;
  while (!text.empty()) {
    // A last line without a newline ends at the end of the text: for "a=1" `end` is 3, and the
    // step below removes 3 characters, not 4.
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      fields.emplace(line.substr(0, equals), line.substr(equals + 1));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  MediaInfo parsed;
  // A key that is missing gives an empty view, which ParseNumber refuses like any other bad
  // number.
  if (!ParseNumber(fields["width"], &parsed.width) ||
      !ParseNumber(fields["height"], &parsed.height) || parsed.width <= 0 || parsed.height <= 0) {
    *error = "no video stream";
    return false;
  }
  int rotation = 0;
  // ffmpeg turns the picture upright as it decodes, so quarter turns swap the sides: -90 and 270
  // both leave 90 here, 180 leaves 0.
  if (ParseNumber(fields["rotation"], &rotation) && std::abs(rotation) % 180 == 90) {
    std::swap(parsed.width, parsed.height);
  }
  const int long_side = std::max(parsed.width, parsed.height);
  // Both sides shrink by one factor, which keeps the shape. The lower bound of 1 is for very thin
  // pictures: at a scale of 0.25 a side of 1 would round to 0.
  if (long_side > kMaxSide) {
    const double scale = double(kMaxSide) / long_side;
    parsed.width = std::max(1, int(std::lround(parsed.width * scale)));
    parsed.height = std::max(1, int(std::lround(parsed.height * scale)));
  }

  const std::string_view format = fields["format_name"];
  // ffmpeg's single-picture formats have names such as "png_pipe".
  parsed.still = format == "image2" || format.ends_with("_pipe");
  // The average rate comes first, the other only if that does not parse. The text is kept beside
  // the number so that the encoder gets a fraction such as 30000/1001 exactly.
  for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
    if (ParseRate(fields[key], &parsed.fps)) {
      parsed.frame_rate = fields[key];
      break;
    }
  }
  double duration = 0;
  // A count the container states wins; else it is estimated, so 10 seconds at 29.97 fps give 300
  // frames. With neither, the count is left as it was.
  if (parsed.still) {
    parsed.frames = 1;
  } else if (!ParseNumber(fields["nb_frames"], &parsed.frames) &&
             ParseNumber(fields["duration"], &duration) && duration > 0) {
    parsed.frames = std::llround(duration * parsed.fps);
  }
  *info = parsed;
  return true;
}

namespace {

// "12.5" for ffmpeg's time options.
std::string Seconds(double seconds) {
  // Three decimals keep milliseconds: 12.5 is written as 12.500.
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

// The input options and the input itself, as ffmpeg and ffprobe take them.
void AppendInput(const InputSource& input, bool with_time, std::vector<std::string>* argv) {
  // ffmpeg applies options to the file that follows them, so all of these must come before -i to
  // act on this input.
  if (with_time && input.start > 0) argv->insert(argv->end(), {"-ss", Seconds(input.start)});
  if (with_time && input.duration > 0) argv->insert(argv->end(), {"-t", Seconds(input.duration)});
  if (input.realtime) argv->push_back("-re");
  if (!input.format.empty()) argv->insert(argv->end(), {"-f", input.format});
  argv->insert(argv->end(), {"-i", input.path});
}

// Runs ffprobe with `arguments` before the input; its output, or false.
bool RunProbe(const InputSource& input, std::vector<std::string> argv, std::string* text,
              std::string* error) {
  // Start and duration are not passed on, so the answer describes the whole input; Probe cuts the
  // frame count down afterwards.
  if (!input.format.empty()) argv.insert(argv.end(), {"-f", input.format});
  argv.insert(argv.end(), {"-i", input.path});
  Subprocess probe;
  // Its own complaints are dropped: the caller says in one line what failed.
  if (!probe.Start(argv,
                   {.in = Subprocess::Stream::kInherit,
                    .err = Subprocess::Stream::kPipe,
                    .own_process_group = true},
                   error)) {
    return false;
  }
  probe.CloseError();
  *text = probe.ReadToEnd();
  // Waited for only after its output was read to the end: a child blocked on a full pipe would
  // never exit.
  if (probe.Wait() != 0) {
    *error = "not a picture or video that ffmpeg reads";
    return false;
  }
  return true;
}

// Whether `container` (a file extension) keeps sound in `codec` as it is.
bool TakesAudio(const std::string& container, const std::string& codec) {
  // True when the codec is one of those listed. Containers not named below get false, and
  // EncoderCommand then chooses an encoder or leaves that to ffmpeg.
  const auto any_of = [&](std::initializer_list<const char*> codecs) {
    for (const char* c : codecs) {
      if (codec == c) return true;
    }
    return false;
  };
  if (container == "mkv") return true;
  if (container == "webm") return any_of({"opus", "vorbis"});
  if (container == "mp4" || container == "m4v") {
    return any_of({"aac", "mp3", "alac", "ac3", "eac3"});
  }
  if (container == "mov") {
    return any_of({"aac", "mp3", "alac", "ac3", "eac3", "pcm_s16le", "pcm_s24le", "pcm_f32le"});
  }
  return false;
}

}  // namespace

bool Probe(const InputSource& input, MediaInfo* info, std::string* error) {
  std::string text;
  if (!RunProbe(input,
                {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one value on two lines
                 "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames:"
                 "stream_side_data=rotation:format=format_name,duration",
                 "-of", "default=noprint_wrappers=1"},
                &text, error) ||
      !ParseProbe(text, info, error)) {
    return false;
  }
  // A second run asks for the codec of the first sound stream. Its failure does not fail Probe,
  // though it may leave text in *error, so *error counts only when false is returned.
  if (!info->still && input.format.empty() &&
      RunProbe(input,
               {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                "stream=codec_name", "-of", "default=noprint_wrappers=1:nokey=1"},
               &text, error)) {
    info->audio_codec = text.substr(0, text.find('\n'));
  }
  // Only part of the input is read.
  if (info->frames > 0 && input.start > 0) {
    // The start is taken off first, because the duration counts from there: 300 frames at 30 fps
    // with a start of 4 s leave 180, and a duration of 5 s then limits them to 150.
    info->frames = std::max<int64_t>(0, info->frames - std::llround(input.start * info->fps));
  }
  if (info->frames > 0 && input.duration > 0) {
    info->frames = std::min<int64_t>(info->frames, std::llround(input.duration * info->fps));
  }
  return true;
}

std::string ExtensionOf(std::string_view path) {
  const size_t dot = path.find_last_of('.');
  // A dot followed by a slash belongs to a folder, so "a.b/clip" has no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return "";
  std::string extension(path.substr(dot + 1));
  // Lower case lets "clip.MP4" match "mp4". The unsigned char matters because tolower is undefined
  // for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool IsPictureName(std::string_view path) {
  const std::string extension = ExtensionOf(path);
  for (const char* picture : {"png", "jpg", "jpeg", "bmp", "tif", "tiff", "webp"}) {
    if (extension == picture) return true;
  }
  return false;
}

// Starts a decoder that writes width * height * 4 bytes of RGBA per frame to its standard output.
// kCover fills the size and crops what sticks out: 400x300 for 200x200 is scaled to about 267x200,
// then cut. Otherwise the picture is stretched to the exact sides.
bool FrameReader::Start(const InputSource& input, int width, int height, Fit fit, bool first_only,
                        std::string* error) {
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  const std::string scale =
      fit == Fit::kCover ? "scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size
                         : "scale=" + size;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
  AppendInput(input, true, &argv);
  // The same stream that Probe measured, the first video one.
  argv.insert(argv.end(), {"-map", "0:v:0"});
  if (first_only) argv.insert(argv.end(), {"-frames:v", "1"});
  // With passthrough each decoded frame comes out once; ffmpeg neither repeats nor drops any to
  // reach a constant rate.
  argv.insert(argv.end(), {"-vf", scale, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                           "rgba", "-"});
  return decoder_.Start(argv, {.in = Subprocess::Stream::kInherit, .own_process_group = true},
                        error);
}

void FrameReader::Interrupt() {
  // The test matters: kill with a pid of -1 would signal every process the user may signal. The
  // decoder is only asked to end here; collecting it is left to a later Finish.
  if (decoder_.pid() >= 0) kill(decoder_.pid(), SIGTERM);
}

// Builds the command in the order ffmpeg needs: raw frames as input 0, the sound as input 1, then
// the output's options and its path. *argv is written only once the target is accepted, so this
// also serves as a check before any program starts.
bool EncoderCommand(const OutputTarget& target, std::vector<std::string>* argv,
                    std::string* error) {
  const std::string extension = ExtensionOf(target.path);
  const bool picture = target.format.empty() && IsPictureName(target.path);
  std::vector<std::string> video;
  if (picture) {
    if (target.transparent && extension != "png") {
      *error = "--transparent pictures are .png, not ." + extension;
      return false;
    }
    // One frame, written under the plain file name instead of a numbered series.
    video = {"-frames:v", "1", "-update", "1"};
    if (target.transparent) video.insert(video.end(), {"-pix_fmt", "rgba"});
  } else if (target.transparent) {
    if (extension == "webm" || extension == "mkv") {
      // yuva420p carries the transparency. For VP9 a bit rate of 0 makes -crf a constant quality
      // instead of a limit.
      video = {"-c:v",       "libvpx-vp9", "-pix_fmt", "yuva420p", "-deadline", "realtime",
               "-cpu-used",  "8",          "-row-mt",  "1",        "-crf",      "30",
               "-b:v",       "0"};
    } else if (extension == "mov") {
      video = {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"};
    } else {
      *error = "--transparent videos are .webm or .mkv (VP9) or .mov (ProRes 4444), not " +
               (extension.empty() ? std::string("'") + target.path + "'" : "." + extension);
      return false;
    }
  } else {
    // 4:2:0 with even sides: what every player plays.
    video = {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p"};
    // The padding adds at most one column and one row: 641x359 becomes 642x360. With an explicit
    // format no codec is set, and ffmpeg takes that format's default.
    if (target.format.empty() && extension == "webm") {
      video.insert(video.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                 "-row-mt", "1", "-crf", "32", "-b:v", "0"});
    } else if (target.format.empty()) {
      // Fast and good enough for a look: a third of the default preset's time.
      video.insert(video.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20"});
      // Live: no look-ahead and no B-frames, so that a frame leaves the
      // encoder as soon as it is in.
      if (target.live) video.insert(video.end(), {"-tune", "zerolatency"});
    }
  }

  *argv = {"ffmpeg", "-v", "error", "-y"};
  if (target.live) argv->insert(argv->end(), {"-use_wallclock_as_timestamps", "1"});
  // Raw video has no headers, so format and size must match the bytes written for each frame, or
  // every later frame would be read from the wrong place.
  argv->insert(argv->end(),
               {"-f", "rawvideo", "-pix_fmt",
                target.channels == 1 ? "gray"
                : target.yuv         ? "yuv420p"
                                     : "rgba",
                "-s",
                std::to_string(target.width) + "x" + std::to_string(target.height), "-framerate",
                // Live: arrival times in milliseconds, so that two frames that
                // arrive close together keep times of their own.
                target.live ? "1000" : target.frame_rate, "-i", "-"});
  const bool sound = target.sound != nullptr && !picture && !target.live && target.format.empty() &&
                     !target.audio_codec.empty();
  // Read with the same start and duration as the pictures, so that both begin at the same point.
  if (sound) AppendInput(*target.sound, true, argv);
  // Named explicitly, since ffmpeg could otherwise choose the video stream of the sound's input.
  argv->insert(argv->end(), {"-map", "0:v"});
  argv->insert(argv->end(), video.begin(), video.end());
  if (target.live) argv->insert(argv->end(), {"-fps_mode", "passthrough"});
  if (sound) {
    argv->insert(argv->end(), {"-map", "1:a:0"});
    // Sound is copied where the container takes it, else encoded anew. For other extensions no
    // codec is named and ffmpeg picks one.
    if (TakesAudio(extension, target.audio_codec)) {
      argv->insert(argv->end(), {"-c:a", "copy"});
    } else if (extension == "webm") {
      argv->insert(argv->end(), {"-c:a", "libopus"});
    } else if (extension == "mp4" || extension == "m4v" || extension == "mov") {
      argv->insert(argv->end(), {"-c:a", "aac"});
    }
    // The sound ends with the pictures, also after a Ctrl-C.
    argv->push_back("-shortest");
  }
  if (!target.format.empty()) argv->insert(argv->end(), {"-f", target.format});
  argv->push_back(target.path);
  return true;
}

// Matches at the start of a line only, so `line` must begin where the message does.
bool SaysOutputUnfinished(std::string_view line) {
  return line.starts_with("Error writing trailer") || line.starts_with("Error closing file");
}

FrameWriter::~FrameWriter() {
  // Not joinable when Start failed or Finish has run. Otherwise the thread must be joined here, as
  // it uses this object and destroying a joinable std::thread ends the program.
  if (!relay_.joinable()) return;
  // The encoder ends once its input has; its messages end with it.
  encoder_.CloseInput();
  encoder_.Terminate();
  relay_.join();
}

bool FrameWriter::Start(const OutputTarget& target, std::string* error) {
  std::vector<std::string> argv;
  if (!EncoderCommand(target, &argv, error) ||
      !encoder_.Start(argv,
                      {.out = Subprocess::Stream::kInherit,
                       .err = Subprocess::Stream::kPipe,
                       .own_process_group = true},
                      error)) {
    return false;
  }
  // The error pipe has to be read all the time, or an encoder with much to say would block on it.
  relay_ = std::thread(&FrameWriter::RelayMessages, this, encoder_.err());
  return true;
}

bool FrameWriter::Finish() {
  encoder_.CloseInput();
  // The messages end when the encoder does.
  if (relay_.joinable()) relay_.join();
  // unfinished_ is read after the join, when the relay has seen the last message. It makes the
  // result false even if the exit status is 0.
  return encoder_.Wait() == 0 && !unfinished_;
}

void FrameWriter::RelayMessages(int src_fd) {
  // A line longer than this is passed on but not looked at past its start.
  constexpr size_t kLongestLine = 4096;
  std::string line;
  char buffer[4096];
  for (;;) {
    // A read cut off by a signal is tried again; the end of the pipe or another error ends the
    // relay.
    const ssize_t n = read(src_fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Passed on before it is split into lines, so unfinished lines show at once. A line may span
    // several reads, which is why `line` outlives the buffer.
    host::WriteAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
    for (const char c : std::string_view(buffer, static_cast<size_t>(n))) {
      if (c == '\n') {
        if (SaysOutputUnfinished(line)) unfinished_ = true;
        line.clear();
      } else if (line.size() < kLongestLine) {
        line.push_back(c);
      }
    }
  }
  // The last message may come without a newline.
  if (SaysOutputUnfinished(line)) unfinished_ = true;
}

}  // namespace orvane::preview
