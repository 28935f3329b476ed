#pragma once

// The stages a frame passes through beside the loop that talks to orvane,
// each on a thread of its own: decoding ahead of the loop (DecodedFrames),
// and composing and writing after it (ComposeStage).

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/cpp/frame_client.h"
#include "tools/preview/compose.h"
#include "tools/preview/media.h"
#include "tools/preview/stage_times.h"

namespace orvane::preview {

using Clock = std::chrono::steady_clock;

// Milliseconds since `start`.
double MsSince(Clock::time_point start);

// A frame on its way through the tool: its picture and when it was read.
struct Frame {
  std::vector<uint8_t> rgba;
  Clock::time_point read_at{};
};

enum class Got { kFrame, kNone, kEnd };

// Decoded frames handed from the reading thread to the loop. Live, the
// newest alone waits: frames the loop did not take in time are dropped,
// never queued. Else up to `depth` wait in order, and the reader waits for
// room, so that decoding runs ahead of the loop without holding it up.
class DecodedFrames {
 public:
  // For frames of `size` bytes.
  DecodedFrames(size_t size, int depth, bool live);

  // Reads frames until the reader's end (or Stop); run on a thread of its own.
  void ReadAll(FrameReader* reader);

  // Swaps the next frame into *frame: waits for one when `wait`, else kNone
  // when there is none yet. kEnd at the end of the input (or once `stop` is
  // set).
  Got Take(Frame* frame, bool wait, const volatile std::sig_atomic_t& stop);

  // Lets a reader waiting for room go: it reads no further frame.
  void Stop();

  int64_t dropped();

 private:
  const int depth_;
  const bool live_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> ready_;
  std::vector<std::vector<uint8_t>> spare_;
  bool stopped_ = false;
  bool ended_ = false;
  int64_t dropped_ = 0;
};

// Composes and writes the frames handed over, in order, on a thread of its
// own: while one is composed and encoded, the loop sends the next frames to
// orvane and takes its answers.
class ComposeStage {
 public:
  // Writes to `writer`, in 4:2:0 when `yuv`, else as the compositor makes
  // them. `on_frame(done)` runs on the stage's thread after each frame written.
  ComposeStage(FrameWriter* writer, bool yuv, Compositor* compositor, StageTimes* times,
               std::function<void(int64_t)> on_frame);
  ~ComposeStage() { Finish(); }

  // Hands over `frame` (which stays untouched until done() passes it) with
  // its answer, swapped out of *mask; waits while the one handed before
  // has not been taken up yet. Once writing failed, the frame is let go.
  void Hand(const Frame* frame, host::Mask* mask);

  // Waits until at least `count` frames are written, or writing failed.
  void WaitDone(int64_t count);

  // Writes what was handed over, then ends the thread.
  void Finish();

  int64_t done();
  bool failed();

 private:
  void Work();

  FrameWriter* writer_;
  Compositor* compositor_;
  StageTimes* times_;
  std::function<void(int64_t)> on_frame_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> yuv_;  // out_ in 4:2:0, when the encoder takes that
  std::mutex mutex_;
  std::condition_variable changed_;
  const Frame* pending_ = nullptr;
  host::Mask pending_mask_;
  bool finishing_ = false;
  bool failed_ = false;
  int64_t done_ = 0;
  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace orvane::preview
