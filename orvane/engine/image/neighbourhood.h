#pragma once

#include <algorithm>
#include <cstddef>

namespace orvane::engine {

// Replaces each cell of a plane (width x height, rows back to back) by the
// least of its 3 x 3 neighbourhood, cut at the plane's borders: a 3-wide
// minimum along the rows, then down the columns (from below, then from
// above, row by row). Allocates nothing.
template <typename T>
void LeastOfNeighbours(T* plane, int width, int height) {
  for (int y = 0; y < height; ++y) {
    T* row = plane + static_cast<ptrdiff_t>(y) * width;
    T left = row[0];
    for (int x = 0; x < width; ++x) {
      const T here = row[x];
      row[x] = std::min({left, here, x + 1 < width ? row[x + 1] : here});
      left = here;
    }
  }
  for (int y = 0; y + 1 < height; ++y) {
    T* row = plane + static_cast<ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x) row[x] = std::min(row[x], row[x + width]);
  }
  for (int y = height - 1; y > 0; --y) {
    T* row = plane + static_cast<ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x) row[x] = std::min(row[x], row[x - width]);
  }
}

}  // namespace orvane::engine
