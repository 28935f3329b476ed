#pragma once

// A one-line progress bar with the frame rate, redrawn in place on a terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::preview {

// The bar's text: "[####......]  40%  40/100 frames  12.5 fps  0:04 left",
// without the time left once all are done, or "40 frames  12.5 fps" when the
// total is unknown (-1).
std::string FormatProgress(int64_t done, int64_t total, double fps);

class ProgressBar {
 public:
  // Draws on standard error when `enabled`, else stays silent.
  ProgressBar(int64_t total, bool enabled);

  // `done` frames are finished; redraws at most ten times a second.
  void Update(int64_t done);
  // Draws the last state and ends the line.
  void Finish(int64_t done);

 private:
  void Draw(int64_t done);

  using Clock = std::chrono::steady_clock;
  int64_t total_;
  bool enabled_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
};

}  // namespace orvane::preview
