#include "tools/preview/media.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

namespace orvane::preview {
namespace {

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
  if (slash == std::string_view::npos || !ParseNumber(text.substr(0, slash), &num) ||
      !ParseNumber(text.substr(slash + 1), &den) || num <= 0 || den <= 0) {
    return false;
  }
  *fps = double(num) / double(den);
  return true;
}

}  // namespace

bool ParseProbe(std::string_view text, MediaInfo* info, std::string* error) {
  std::map<std::string_view, std::string_view> fields;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      fields.emplace(line.substr(0, equals), line.substr(equals + 1));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  MediaInfo parsed;
  if (!ParseNumber(fields["width"], &parsed.width) ||
      !ParseNumber(fields["height"], &parsed.height) || parsed.width <= 0 || parsed.height <= 0) {
    *error = "no video stream";
    return false;
  }
  int rotation = 0;
  if (ParseNumber(fields["rotation"], &rotation) && std::abs(rotation) % 180 == 90) {
    std::swap(parsed.width, parsed.height);
  }
  const int long_side = std::max(parsed.width, parsed.height);
  if (long_side > kMaxSide) {
    const double scale = double(kMaxSide) / long_side;
    parsed.width = std::max(1, int(std::lround(parsed.width * scale)));
    parsed.height = std::max(1, int(std::lround(parsed.height * scale)));
  }

  const std::string_view format = fields["format_name"];
  parsed.still = format == "image2" || format.ends_with("_pipe");
  for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
    if (ParseRate(fields[key], &parsed.fps)) {
      parsed.frame_rate = fields[key];
      break;
    }
  }
  double duration = 0;
  if (parsed.still) {
    parsed.frames = 1;
  } else if (!ParseNumber(fields["nb_frames"], &parsed.frames) &&
             ParseNumber(fields["duration"], &duration) && duration > 0) {
    parsed.frames = std::llround(duration * parsed.fps);
  }
  *info = parsed;
  return true;
}

bool Probe(const std::string& path, MediaInfo* info, std::string* error) {
  Subprocess probe;
  if (!probe.Start({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one value on two lines
                    "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames:"
                    "stream_side_data=rotation:format=format_name,duration",
                    "-of", "default=noprint_wrappers=1", "--", path},
                   {.in = Subprocess::Stream::kInherit, .own_process_group = true}, error)) {
    return false;
  }
  const std::string text = probe.ReadToEnd();
  if (probe.Wait() != 0) {
    *error = "ffprobe cannot read it";
    return false;
  }
  return ParseProbe(text, info, error);
}

bool IsPictureName(std::string_view path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* picture : {"png", "jpg", "jpeg", "bmp", "tif", "tiff", "webp"}) {
    if (extension == picture) return true;
  }
  return false;
}

bool FrameReader::Start(const std::string& path, int width, int height, Fit fit, bool first_only,
                        std::string* error) {
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  const std::string scale =
      fit == Fit::kCover ? "scale=" + size + ":force_original_aspect_ratio=increase,crop=" + size
                         : "scale=" + size;
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",   "error",
                                   "-i",     path,       "-map", "0:v:0"};
  if (first_only) argv.insert(argv.end(), {"-frames:v", "1"});
  argv.insert(argv.end(), {"-vf", scale, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                           "rgba", "-"});
  return decoder_.Start(argv, {.in = Subprocess::Stream::kInherit, .own_process_group = true},
                        error);
}

bool FrameWriter::Start(const std::string& path, int width, int height,
                        const std::string& frame_rate, std::string* error) {
  std::vector<std::string> argv = {
      "ffmpeg",     "-v",       "error", "-y", "-f",
      "rawvideo",   "-pix_fmt", "rgba",  "-s", std::to_string(width) + "x" + std::to_string(height),
      "-framerate", frame_rate, "-i",    "-"};
  if (IsPictureName(path)) {
    argv.insert(argv.end(), {"-frames:v", "1", "-update", "1"});
  } else {
    // 4:2:0 with even sides: what every player plays.
    argv.insert(argv.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p"});
  }
  argv.push_back(path);
  return encoder_.Start(argv, {.out = Subprocess::Stream::kInherit, .own_process_group = true},
                        error);
}

}  // namespace orvane::preview
