#pragma once

// Pictures and videos in and out through Debian's ffmpeg: ffprobe for what a
// file holds, an ffmpeg decoder that writes RGBA frames to a pipe, and an
// ffmpeg encoder that reads them from one and takes the sound from the input.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clients/cpp/subprocess.h"
#include "orvane/engine/limits.h"

namespace orvane::preview {

using host::Subprocess;

// The largest side that orvane accepts; larger inputs are scaled down.
inline constexpr int kMaxSide = engine::kMaxPictureSide;

// What to read and how.
struct InputSource {
  std::string path;       // a file, a device, a URL, or a lavfi graph
  std::string format;     // ffmpeg's -f, or empty to let it guess
  double start = 0;       // seconds
  double duration = -1;   // seconds; -1: to the end
  bool realtime = false;  // read at the input's own pace (ffmpeg -re)
};

struct MediaInfo {
  int width = 0;  // as displayed: rotation applied, scaled to fit kMaxSide
  int height = 0;
  std::string frame_rate = "25";  // as ffmpeg takes it: "30000/1001", "25"
  double fps = 25;
  int64_t frames = -1;  // -1 when unknown
  bool still = false;   // a picture, not a video
  std::string audio_codec;  // the first audio stream's codec; empty when none
};

// Reads the key=value lines that Probe asks ffprobe for. False with a message
// when they name no usable video stream.
bool ParseProbe(std::string_view text, MediaInfo* info, std::string* error);

// Runs ffprobe on the input.
bool Probe(const InputSource& input, MediaInfo* info, std::string* error);

// True when `path` names a picture file (by its extension), not a video.
bool IsPictureName(std::string_view path);

// The file name's extension in lower case, without the dot.
std::string ExtensionOf(std::string_view path);

// The frames of an input as width x height RGBA, one after another.
class FrameReader {
 public:
  enum class Fit { kStretch, kCover };  // kCover: scale to cover, crop the rest

  // Starts decoding at width x height; only the first frame when `first_only`.
  bool Start(const InputSource& input, int width, int height, Fit fit, bool first_only,
             std::string* error);
  // Reads the next frame into `rgba`; false at the end of the frames.
  bool Read(uint8_t* rgba, size_t size) { return decoder_.Read(rgba, size); }
  // Asks the decoder to end; a reader blocked in Read sees the end.
  void Interrupt();
  // Stops the decoder before its end.
  void Stop() { decoder_.Terminate(); }
  // Reaps the decoder: true when it decoded its whole input.
  bool Finish() { return decoder_.Wait() == 0; }

 private:
  Subprocess decoder_;
};

// What to write and how.
struct OutputTarget {
  std::string path;
  std::string format;  // ffmpeg's -f, or empty to go by the name
  int width = 0;
  int height = 0;
  int channels = 4;          // 4: RGBA frames; 1: grey
  bool yuv = false;          // 4-channel frames come as 4:2:0 (I420), the encoder's own format
  bool transparent = false;  // keep the alpha channel
  std::string frame_rate = "25";
  bool live = false;  // frames carry the time they arrive, not a fixed rate
  const InputSource* sound = nullptr;  // take the first audio stream from here
  std::string audio_codec;             // its codec, to copy when the container takes it
};

// The ffmpeg command that encodes raw frames from its standard input as
// `target` says. False with a message when the output cannot be made (alpha in
// a container that does not keep it).
bool EncoderCommand(const OutputTarget& target, std::vector<std::string>* argv,
                    std::string* error);

// Whether a line of ffmpeg's messages says that the output's end could not
// be written or the file not closed: ffmpeg still exits with status 0 then
// (a full disk at the trailer of a short video).
bool SaysOutputUnfinished(std::string_view line);

// Writes frames to a picture or video.
class FrameWriter {
 public:
  FrameWriter() = default;
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;
  // Ends an encoder still running.
  ~FrameWriter();

  bool Start(const OutputTarget& target, std::string* error);
  bool Write(const uint8_t* data, size_t size) { return encoder_.Write(data, size); }
  // Ends the input and waits for the file to be complete: true when it is.
  bool Finish();

 private:
  // Passes the encoder's messages from `src_fd` on to standard error, as
  // they come, noting one that says the output is unfinished.
  void RelayMessages(int src_fd);

  Subprocess encoder_;
  std::thread relay_;
  std::atomic<bool> unfinished_ = false;
};

}  // namespace orvane::preview
