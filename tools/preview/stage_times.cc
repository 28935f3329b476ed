/*
 * Sorts times into fixed bins and reads means and quantiles back from them for a printed table.
 * StageTimes takes its one mutex in each method, while MsHistogram has no locking of its own.
 */
#include "tools/preview/stage_times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::preview {

void MsHistogram::Add(double ms) {
  const double bin = std::floor(std::max(ms, 0.0) * 10);
  // The cap comes before the cast, since a huge double would not fit the index. 12.34 ms lands in
  // bin 123.
  bins_[size_t(std::min(bin, double(kBins - 1)))] += 1;
  ++count_;
  // The sum keeps the uncapped time, so the mean stays true beyond kMaxMs where quantiles stop.
  sum_ += std::max(ms, 0.0);
}

double MsHistogram::Quantile(double share) const {
  if (count_ == 0) return 0;
  const auto rank = int64_t(std::ceil(std::clamp(share, 0.0, 1.0) * double(count_)));
  int64_t seen = 0;
  for (int i = 0; i < kBins; ++i) {
    seen += bins_[size_t(i)];
    // Rank 5 of 10 samples is the median. The floor of 1 keeps a share of 0 from stopping at an
    // empty first bin.
    if (seen >= std::max<int64_t>(rank, 1)) return double(i) / 10;
  }
  return kMaxMs;
}

void StageTimes::Add(Stage stage, double ms) {
  std::lock_guard lock(mutex_);
  stages_[size_t(stage)].Add(ms);
}

void StageTimes::AddLatency(double ms) {
  std::lock_guard lock(mutex_);
  latency_.Add(ms);
}

std::string StageTimes::Table(int64_t frames, double seconds) const {
  std::lock_guard lock(mutex_);
  // In the order of Stage, whose values index stages_.
  static constexpr const char* kNames[kStageCount] = {"read", "orvane", "compose", "write"};
  std::string table;
  char line[160];
  std::snprintf(line, sizeof line, "%-8s %9s %9s %9s %11s\n", "stage", "mean ms", "median", "p99",
                "frames/s");
  table += line;
  for (int i = 0; i < kStageCount; ++i) {
    const MsHistogram& h = stages_[size_t(i)];
    const double mean = h.mean();
    std::snprintf(line, sizeof line, "%-8s %9.2f %9.1f %9.1f %11.1f\n", kNames[i], mean,
                  h.Quantile(0.5), h.Quantile(0.99), mean > 0 ? 1000 / mean : 0.0);
    table += line;
  }
  std::snprintf(line, sizeof line, "%lld frames in %.2f s: %.1f frames/s\n",
                static_cast<long long>(frames), seconds,
                seconds > 0 ? double(frames) / seconds : 0);
  table += line;
  std::snprintf(line, sizeof line,
                "latency from a frame read to its frame written: median %.1f ms, p99 %.1f ms\n",
                latency_.Quantile(0.5), latency_.Quantile(0.99));
  table += line;
  return table;
}

}  // namespace orvane::preview
