#include "orvane/engine/pipeline/body_shift.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane::engine {

namespace {

constexpr int kWindow = BodyShift::kGrid + 2 * BodyShift::kReach;
constexpr int kShifts = 2 * BodyShift::kReach + 1;
// A shift seen by fewer of the person's cells than this share (the rest
// outside the picture) is not compared.
constexpr float kLeastSeen = 0.5f;

// The sub-cell offset of a minimum from its two neighbours' values, where
// two lines of one steepness through them meet: a sum of absolute
// differences rises like a V from its minimum, and a parabola's vertex
// pulls towards the whole cell (a walker's 12 px steps read 10 to 11).
float Vertex(float before, float at, float after) {
  const float rise = std::max(before, after) - at;
  if (rise <= 0) return 0;
  return std::clamp((before - after) / (2 * rise), -0.5f, 0.5f);
}

}  // namespace

void BodyShift::Sample(const uint8_t* src_bgra, int src_stride, int width, int height, float x0,
                       float y0, float step, int side, std::vector<uint16_t>* cells) {
  // Points a cell along each side: more for larger cells, so that a fine
  // pattern averages out rather than aliases.
  const int points = std::clamp(static_cast<int>(step / 4), 2, 3);
  const float spacing = step / static_cast<float>(points);
  cells->resize(static_cast<size_t>(side) * side);
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      const float cx = x0 + static_cast<float>(i) * step + spacing / 2;
      const float cy = y0 + static_cast<float>(j) * step + spacing / 2;
      int sum = 0;
      bool inside = true;
      for (int v = 0; v < points && inside; ++v) {
        const int y = static_cast<int>(std::floor(cy + static_cast<float>(v) * spacing));
        if (y < 0 || y >= height) {
          inside = false;
          break;
        }
        const uint8_t* row = src_bgra + static_cast<ptrdiff_t>(y) * src_stride;
        for (int u = 0; u < points; ++u) {
          const int x = static_cast<int>(std::floor(cx + static_cast<float>(u) * spacing));
          if (x < 0 || x >= width) {
            inside = false;
            break;
          }
          const uint8_t* px = row + 4 * x;
          sum += px[0] + 2 * px[1] + px[2];
        }
      }
      (*cells)[static_cast<size_t>(j) * side + i] =
          inside ? static_cast<uint16_t>(sum / (4 * points * points)) : kOutside;
    }
  }
}

void BodyShift::Reserve() {
  gray_.reserve(static_cast<size_t>(kGrid) * kGrid);
  body_gray_.reserve(static_cast<size_t>(kGrid) * kGrid);
  body_at_.reserve(static_cast<size_t>(kGrid) * kGrid);
  window_.reserve(static_cast<size_t>(kWindow) * kWindow);
  differences_.reserve(static_cast<size_t>(kShifts) * kShifts);
  captured_ = false;
}

void BodyShift::Capture(const uint8_t* src_bgra, int src_stride, int width, int height,
                        const BodyResult& look) {
  captured_ = false;
  const int map = look.map_size;
  if (look.box.empty() || map <= 0) return;
  step_ = look.box.side / kGrid;
  x0_ = look.box.left();
  y0_ = look.box.top();
  Sample(src_bgra, src_stride, width, height, x0_, y0_, step_, kGrid, &gray_);
  const auto body_at = [&](int i, int j) {
    if (i < 0 || j < 0 || i >= kGrid || j >= kGrid) return false;
    const int mx = (2 * i + 1) * map / (2 * kGrid), my = (2 * j + 1) * map / (2 * kGrid);
    return look.body[static_cast<size_t>(my) * map + mx] >= kBodyCell;
  };
  body_gray_.clear();
  body_at_.clear();
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      const uint16_t level = gray_[static_cast<size_t>(j) * kGrid + i];
      if (level != kOutside && body_at(i, j) && body_at(i - 1, j) && body_at(i + 1, j) &&
          body_at(i, j - 1) && body_at(i, j + 1)) {
        body_gray_.push_back(level);
        body_at_.push_back(j * kWindow + i);
      }
    }
  }
  captured_ = static_cast<int>(body_at_.size()) >= kLeastCells;
}

bool BodyShift::Find(const uint8_t* src_bgra, int src_stride, int width, int height, float expect_x,
                     float expect_y, float* dx, float* dy) {
  if (!captured_) return false;
  const float wx0 = x0_ + expect_x - static_cast<float>(kReach) * step_;
  const float wy0 = y0_ + expect_y - static_cast<float>(kReach) * step_;
  Sample(src_bgra, src_stride, width, height, wx0, wy0, step_, kWindow, &window_);
  // Mean grey difference over the person's cells, per shift.
  differences_.assign(static_cast<size_t>(kShifts) * kShifts, -1);
  const size_t cells = body_at_.size();
  const int least_seen =
      std::max(kLeastCells, static_cast<int>(kLeastSeen * static_cast<float>(cells)));
  int best = -1;
  for (int sy = 0; sy < kShifts; ++sy) {
    for (int sx = 0; sx < kShifts; ++sx) {
      const uint16_t* shifted = window_.data() + sy * kWindow + sx;
      int sum = 0, seen = 0;
      for (size_t c = 0; c < cells; ++c) {
        const uint16_t now = shifted[body_at_[c]];
        if (now == kOutside) continue;
        sum += std::abs(static_cast<int>(now) - body_gray_[c]);
        ++seen;
      }
      if (seen < least_seen) continue;
      // Sixteenths of a level, for the sub-cell fit.
      const int shift = sy * kShifts + sx;
      differences_[static_cast<size_t>(shift)] = 16 * sum / seen;
      if (best < 0 ||
          differences_[static_cast<size_t>(shift)] < differences_[static_cast<size_t>(best)]) {
        best = shift;
      }
    }
  }
  if (best < 0) return false;
  const int bx = best % kShifts, by = best / kShifts;
  if (bx == 0 || by == 0 || bx == kShifts - 1 || by == kShifts - 1) return false;
  const auto at = [&](int x, int y) {
    return static_cast<float>(differences_[static_cast<size_t>(y) * kShifts + x]);
  };
  const float least = at(bx, by);
  if (least > 16.0f * kMostDifference) return false;
  // A neighbour not compared (outside the picture) leaves that axis whole.
  float ox = 0, oy = 0;
  if (at(bx - 1, by) >= 0 && at(bx + 1, by) >= 0)
    ox = Vertex(at(bx - 1, by), least, at(bx + 1, by));
  if (at(bx, by - 1) >= 0 && at(bx, by + 1) >= 0)
    oy = Vertex(at(bx, by - 1), least, at(bx, by + 1));
  *dx = expect_x + (static_cast<float>(bx - kReach) + ox) * step_;
  *dy = expect_y + (static_cast<float>(by - kReach) + oy) * step_;
  return true;
}

}  // namespace orvane::engine
