#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvane::engine {

// Which neighbours join cells into one region.
enum class Connectivity { kFour, kEight };

// What labelling gathers of one region: its cell count, its box in cells
// (first and last column and row), and the sums of its cells' columns, rows
// and values.
struct RegionSummary {
  int cells = 0;
  int x0 = std::numeric_limits<int>::max();
  int y0 = std::numeric_limits<int>::max();
  int x1 = -1;
  int y1 = -1;
  int64_t sum_x = 0;
  int64_t sum_y = 0;
  double sum = 0;
};

// A row's stretch of cells x0 .. x1 - 1, at or above the threshold, of one region.
struct RegionRun {
  int region;
  int y;
  int x0;
  int x1;
};

// Numbers the connected regions of the cells of a map that lie at or above a
// threshold. The map is read as runs of such cells along its rows, runs
// that touch are joined (union-find), and the regions are numbered in the
// order of their first cells. Sized once by Reset; labelling allocates
// nothing.
class RegionLabeller {
 public:
  // Prepares for maps of width x height cells.
  void Reset(int width, int height) {
    width_ = width;
    height_ = height;
    const size_t cells = static_cast<size_t>(width) * height;
    region_.assign(cells, -1);
    // At most one run every two cells of a row, and one more at its end.
    const size_t most_runs = (static_cast<size_t>(width) / 2 + 1) * height;
    runs_.clear();
    runs_.reserve(most_runs);
    parent_.clear();
    parent_.reserve(most_runs);
    number_.clear();
    number_.reserve(most_runs);
    summaries_.clear();
    summaries_.reserve(most_runs);
    regions_ = 0;
  }

  // Labels the regions of `map` at or above `threshold`, numbering them 0, 1,
  // ... in the order of their first cells (row by row), and returns how
  // many there are.
  int Label(const float* map, float threshold, Connectivity connectivity) {
    const int w = width_, h = height_;
    // Diagonal neighbours join runs that meet only at a corner.
    const int reach = connectivity == Connectivity::kEight ? 1 : 0;
    runs_.clear();
    parent_.clear();
    size_t above_begin = 0, above_end = 0;
    for (int y = 0; y < h; ++y) {
      const float* row = map + static_cast<ptrdiff_t>(y) * w;
      const size_t row_begin = runs_.size();
      size_t above = above_begin;
      for (int x = 0; x < w; ++x) {
        if (row[x] < threshold) continue;
        const int x0 = x;
        while (x < w && row[x] >= threshold) ++x;
        const auto run = static_cast<int>(runs_.size());
        runs_.push_back(RegionRun{run, y, x0, x});
        parent_.push_back(run);
        // The runs above that end before this one starts touch neither it
        // nor the next ones of this row.
        while (above < above_end && runs_[above].x1 + reach <= x0) ++above;
        for (size_t a = above; a < above_end && runs_[a].x0 < x + reach; ++a) {
          Join(run, static_cast<int>(a));
        }
      }
      above_begin = row_begin;
      above_end = runs_.size();
    }
    // A region's number: the order of its first run among the regions' first runs.
    regions_ = 0;
    number_.assign(runs_.size(), -1);
    for (size_t i = 0; i < runs_.size(); ++i) {
      const auto root = static_cast<size_t>(Root(static_cast<int>(i)));
      if (number_[root] < 0) number_[root] = regions_++;
      runs_[i].region = number_[root];
    }
    std::fill(region_.begin(), region_.end(), -1);
    for (const RegionRun& run : runs_) {
      int* dst = region_.data() + static_cast<ptrdiff_t>(run.y) * w;
      std::fill(dst + run.x0, dst + run.x1, run.region);
    }
    return regions_;
  }

  // Labels as Label does, calling on_region(summary) with each region's
  // RegionSummary in the order of their numbers; on_region returns false to
  // stop, and the regions after that one are then left unlabelled.
  template <typename OnRegion>
  void Summarize(const float* map, float threshold, Connectivity connectivity,
                 OnRegion on_region) {
    const int count = Label(map, threshold, connectivity);
    summaries_.assign(static_cast<size_t>(count), RegionSummary{});
    for (const RegionRun& run : runs_) {
      RegionSummary& s = summaries_[static_cast<size_t>(run.region)];
      const int n = run.x1 - run.x0;
      const float* row = map + static_cast<ptrdiff_t>(run.y) * width_;
      s.cells += n;
      s.x0 = std::min(s.x0, run.x0);
      s.x1 = std::max(s.x1, run.x1 - 1);
      s.y0 = std::min(s.y0, run.y);
      s.y1 = std::max(s.y1, run.y);
      s.sum_x += static_cast<int64_t>(run.x0 + run.x1 - 1) * n / 2;
      s.sum_y += static_cast<int64_t>(run.y) * n;
      for (int x = run.x0; x < run.x1; ++x) s.sum += row[x];
    }
    for (int i = 0; i < count; ++i) {
      if (!on_region(static_cast<const RegionSummary&>(summaries_[static_cast<size_t>(i)]))) {
        Forget(i + 1);
        return;
      }
    }
  }

  // The runs of the last labelling, row by row, each with its region's number.
  const std::vector<RegionRun>& runs() const { return runs_; }

  // The number of regions the last labelling kept.
  int regions() const { return regions_; }

  // The region number of `cell` after labelling, -1 below the threshold (or
  // of a region left unlabelled).
  int region(int cell) const { return region_[static_cast<size_t>(cell)]; }

 private:
  // The run that stands for the region of run i, with the path halved on the way.
  int Root(int i) {
    while (parent_[static_cast<size_t>(i)] != i) {
      const int up = parent_[static_cast<size_t>(parent_[static_cast<size_t>(i)])];
      parent_[static_cast<size_t>(i)] = up;
      i = up;
    }
    return i;
  }

  // Joins the regions of runs a and b under the earlier run's root.
  void Join(int a, int b) {
    const int ra = Root(a), rb = Root(b);
    if (ra == rb) return;
    parent_[static_cast<size_t>(std::max(ra, rb))] = std::min(ra, rb);
  }

  // Leaves the regions from number `first` on unlabelled.
  void Forget(int first) {
    std::erase_if(runs_, [first](const RegionRun& run) { return run.region >= first; });
    for (int& region : region_) {
      if (region >= first) region = -1;
    }
    regions_ = first;
  }

  int width_ = 0;
  int height_ = 0;
  int regions_ = 0;
  std::vector<int> region_;
  std::vector<RegionRun> runs_;
  std::vector<int> parent_;  // per run: another run of its region, or itself
  std::vector<int> number_;  // per root run: its region's number
  std::vector<RegionSummary> summaries_;
};

}  // namespace orvane::engine
