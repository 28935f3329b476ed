#pragma once

// Pictures and videos in and out through Debian's ffmpeg: ffprobe for what a
// file holds, an ffmpeg decoder that writes RGBA frames to a pipe, and an
// ffmpeg encoder that reads them from one.

#include <cstdint>
#include <string>
#include <string_view>

#include "clients/cpp/subprocess.h"

namespace orvane::preview {

using host::Subprocess;

// The largest side that orvane accepts; larger inputs are scaled down.
inline constexpr int kMaxSide = 4096;

struct MediaInfo {
  int width = 0;  // as displayed: rotation applied, scaled to fit kMaxSide
  int height = 0;
  std::string frame_rate = "25";  // as ffmpeg takes it: "30000/1001", "25"
  double fps = 25;
  int64_t frames = -1;  // -1 when unknown
  bool still = false;   // a picture, not a video
};

// Reads the key=value lines that Probe asks ffprobe for. False with a message
// when they name no usable video stream.
bool ParseProbe(std::string_view text, MediaInfo* info, std::string* error);

// Runs ffprobe on `path`.
bool Probe(const std::string& path, MediaInfo* info, std::string* error);

// True when `path` names a picture file (by its extension), not a video.
bool IsPictureName(std::string_view path);

// The frames of a file as width x height RGBA, one after another.
class FrameReader {
 public:
  enum class Fit { kStretch, kCover };  // kCover: scale to cover, crop the rest

  // Starts decoding `path` at width x height; only the first frame when
  // `first_only`.
  bool Start(const std::string& path, int width, int height, Fit fit, bool first_only,
             std::string* error);
  // Reads the next frame into `rgba`; false at the end of the frames.
  bool Read(uint8_t* rgba, size_t size) { return decoder_.Read(rgba, size); }
  // Stops the decoder before its end.
  void Stop() { decoder_.Terminate(); }
  // Reaps the decoder: true when it decoded its whole input.
  bool Finish() { return decoder_.Wait() == 0; }

 private:
  Subprocess decoder_;
};

// Writes width x height RGBA frames to a picture or video file.
class FrameWriter {
 public:
  // A picture when `path` is a picture name (the first frame only), else a
  // video at `frame_rate`.
  bool Start(const std::string& path, int width, int height, const std::string& frame_rate,
             std::string* error);
  bool Write(const uint8_t* rgba, size_t size) { return encoder_.Write(rgba, size); }
  // Ends the input and waits for the file to be complete: true when it is.
  bool Finish() {
    encoder_.CloseInput();
    return encoder_.Wait() == 0;
  }

 private:
  Subprocess encoder_;
};

}  // namespace orvane::preview
