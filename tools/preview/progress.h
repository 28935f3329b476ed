#pragma once

// A one-line progress bar with the frame rate, redrawn in place on a terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::preview {

// The bar's text: "[####......]  40%  40/100 frames  12.5 fps  0:04 left"
// (no time left when `left_known` is false or all are done), or
// "40 frames  12.5 fps" when the total is unknown (-1).
std::string FormatProgress(int64_t done, int64_t total, double fps, bool left_known = true);

// The last line: the bar (or the count) with the average frame rate and the
// time taken, "... 300/300 frames  41.7 fps  0:07 elapsed".
std::string FormatFinal(int64_t done, int64_t total, double seconds);

// The live status: "live  0:12  360 frames  29.9 fps  3 dropped (0.8%)".
std::string FormatLive(int64_t done, int64_t dropped, double seconds, double fps);

// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(double seconds);

class ProgressBar {
 public:
  // Draws on standard error when `enabled`, else stays silent.
  ProgressBar(int64_t total, bool enabled);

  // `done` frames are finished; redraws at most ten times a second.
  void Update(int64_t done);
  // Draws the final line and ends it.
  void Finish(int64_t done);
  // Seconds since the bar was made.
  double Elapsed() const;

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total_;
  bool enabled_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  // The rate is measured from the first frame on, so that starting the
  // programs does not make the first estimates of the time left long.
  Clock::time_point first_{};
  int64_t first_done_ = 0;
};

}  // namespace orvane::preview
