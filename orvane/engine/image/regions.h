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
  float sum = 0;
};

// Numbers the connected regions of the cells of a map that lie at or above a
// threshold. Sized once by Reset; labelling allocates nothing.
class RegionLabeller {
 public:
  // Prepares for maps of width x height cells.
  void Reset(int width, int height) {
    width_ = width;
    height_ = height;
    const size_t cells = static_cast<size_t>(width) * height;
    region_.assign(cells, -1);
    pending_.clear();
    pending_.reserve(cells);
  }

  // Floods the regions of `map` at or above `threshold` in the order of their
  // first cells, numbering them 0, 1, ...: on_cell(cell) for each of a
  // region's cells, then on_region(), which returns false to stop labelling.
  template <typename OnCell, typename OnRegion>
  void Label(const float* map, float threshold, Connectivity connectivity, OnCell on_cell,
             OnRegion on_region) {
    const int w = width_, h = height_, n = w * h;
    std::fill(region_.begin(), region_.end(), -1);
    int id = 0;
    for (int start = 0; start < n; ++start) {
      if (map[start] < threshold || region_[start] >= 0) continue;
      const auto visit = [&](int next) {
        if (map[next] >= threshold && region_[next] < 0) {
          region_[next] = id;
          pending_.push_back(next);
        }
      };
      visit(start);
      while (!pending_.empty()) {
        const int cell = pending_.back();
        pending_.pop_back();
        on_cell(cell);
        const int cx = cell % w, cy = cell / w;
        if (connectivity == Connectivity::kEight) {
          for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, h - 1); ++y) {
            for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, w - 1); ++x) visit(y * w + x);
          }
        } else {
          if (cx > 0) visit(cell - 1);
          if (cx + 1 < w) visit(cell + 1);
          if (cy > 0) visit(cell - w);
          if (cy + 1 < h) visit(cell + w);
        }
      }
      ++id;
      if (!on_region()) return;
    }
  }

  // Labels as Label does, calling on_region(summary) with each region's
  // RegionSummary; on_region returns false to stop labelling.
  template <typename OnRegion>
  void Summarize(const float* map, float threshold, Connectivity connectivity,
                 OnRegion on_region) {
    RegionSummary summary;
    Label(
        map, threshold, connectivity,
        [&](int cell) {
          const int x = cell % width_, y = cell / width_;
          ++summary.cells;
          summary.x0 = std::min(summary.x0, x);
          summary.x1 = std::max(summary.x1, x);
          summary.y0 = std::min(summary.y0, y);
          summary.y1 = std::max(summary.y1, y);
          summary.sum_x += x;
          summary.sum_y += y;
          summary.sum += map[cell];
        },
        [&] {
          const bool go_on = on_region(static_cast<const RegionSummary&>(summary));
          summary = RegionSummary{};
          return go_on;
        });
  }

  // The region number of `cell` after Label, -1 below the threshold (or not
  // reached when labelling stopped early).
  int region(int cell) const { return region_[static_cast<size_t>(cell)]; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<int> region_;
  std::vector<int> pending_;  // cells still to visit while a region is flooded
};

}  // namespace orvane::engine
