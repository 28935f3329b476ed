#pragma once

// Where a run's time goes, frame by frame: each stage's time (taking the
// decoded frame, orvane's answer, the composition, handing the result to
// the encoder) and the latency from a frame read to its result written, kept
// in histograms so that memory stays flat over hours of live video.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvane::preview {

enum class Stage : int { kRead, kOrvane, kCompose, kWrite };
inline constexpr int kStageCount = 4;

// Milliseconds in bins of 0.1 ms up to kMaxMs; longer ones in the last bin.
class MsHistogram {
 public:
  static constexpr double kMaxMs = 2000;

  void Add(double ms);
  int64_t count() const { return count_; }
  double mean() const { return count_ > 0 ? sum_ / double(count_) : 0; }
  // The value below which `share` of the samples lie (to the bin); 0 when empty.
  double Quantile(double share) const;

 private:
  static constexpr int kBins = int(kMaxMs * 10) + 1;
  std::array<int64_t, kBins> bins_{};
  int64_t count_ = 0;
  double sum_ = 0;
};

// Safe to add to from several threads.
class StageTimes {
 public:
  void Add(Stage stage, double ms);
  void AddLatency(double ms);

  // The table: per stage the mean, median and p99 in ms a frame and the
  // frame rate that stage alone would allow; then the run's frames, time
  // and rate, and the latency's median and p99. Lines end in '\n'.
  std::string Table(int64_t frames, double seconds) const;

 private:
  mutable std::mutex mutex_;
  std::array<MsHistogram, kStageCount> stages_{};
  MsHistogram latency_;
};

}  // namespace orvane::preview
