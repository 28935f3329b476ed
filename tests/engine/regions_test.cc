// Region labelling against a plain flood fill, on random and on shaped maps.
#include "orvane/engine/image/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace orvane::engine {
namespace {

constexpr float kThreshold = 0.5f;

// Region numbers by a flood from each unlabelled cell in row order.
std::vector<int> FloodLabels(const std::vector<float>& map, int w, int h, Connectivity c) {
  std::vector<int> label(map.size(), -1);
  std::vector<int> stack;
  int id = 0;
  for (int start = 0; start < w * h; ++start) {
    if (map[start] < kThreshold || label[start] >= 0) continue;
    label[start] = id;
    stack.push_back(start);
    while (!stack.empty()) {
      const int cell = stack.back();
      stack.pop_back();
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (c == Connectivity::kFour && dx != 0 && dy != 0) continue;
          const int x = cell % w + dx, y = cell / w + dy;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const int next = y * w + x;
          if (map[next] >= kThreshold && label[next] < 0) {
            label[next] = id;
            stack.push_back(next);
          }
        }
      }
    }
    ++id;
  }
  return label;
}

std::vector<float> RandomMap(int w, int h, float density, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> map(static_cast<size_t>(w) * h);
  for (float& v : map) v = unit(random) < density ? 0.5f + unit(random) / 2 : unit(random) / 2;
  return map;
}

// Numbers, runs and summaries agree with the flood on maps from sparse to
// dense, of one row or column and square, in both connectivities.
TEST(RegionLabeller, NumbersRegionsAsAFloodInRowOrderDoes) {
  struct Case {
    int w, h;
    float density;
  };
  const Case cases[] = {{1, 1, 1.0f},  {1, 37, 0.5f},  {41, 1, 0.5f},  {33, 29, 0.2f},
                        {64, 48, 0.45f}, {64, 48, 0.6f}, {50, 50, 0.9f}, {17, 90, 0.55f}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (const Connectivity connectivity : {Connectivity::kFour, Connectivity::kEight}) {
      const char* joins = connectivity == Connectivity::kFour ? " four" : " eight";
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " density " << c.density << joins);
      const std::vector<float> map = RandomMap(c.w, c.h, c.density, seed++);
      const std::vector<int> expected = FloodLabels(map, c.w, c.h, connectivity);
      RegionLabeller labeller;
      labeller.Reset(c.w, c.h);
      std::vector<RegionSummary> summaries;
      labeller.Summarize(map.data(), kThreshold, connectivity, [&](const RegionSummary& s) {
        summaries.push_back(s);
        return true;
      });
      std::vector<RegionSummary> want(summaries.size());
      int mismatches = 0;
      for (int cell = 0; cell < c.w * c.h; ++cell) {
        mismatches += labeller.region(cell) != expected[static_cast<size_t>(cell)] ? 1 : 0;
        const int region = expected[static_cast<size_t>(cell)];
        if (region < 0 || static_cast<size_t>(region) >= want.size()) continue;
        RegionSummary& s = want[static_cast<size_t>(region)];
        const int x = cell % c.w, y = cell / c.w;
        ++s.cells;
        s.x0 = std::min(s.x0, x);
        s.x1 = std::max(s.x1, x);
        s.y0 = std::min(s.y0, y);
        s.y1 = std::max(s.y1, y);
        s.sum_x += x;
        s.sum_y += y;
        s.sum += map[static_cast<size_t>(cell)];
      }
      EXPECT_EQ(mismatches, 0);
      EXPECT_EQ(labeller.regions(), *std::max_element(expected.begin(), expected.end()) + 1);
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(summaries[i].cells, want[i].cells) << "region " << i;
        EXPECT_EQ(summaries[i].x0, want[i].x0) << "region " << i;
        EXPECT_EQ(summaries[i].x1, want[i].x1) << "region " << i;
        EXPECT_EQ(summaries[i].y0, want[i].y0) << "region " << i;
        EXPECT_EQ(summaries[i].y1, want[i].y1) << "region " << i;
        EXPECT_EQ(summaries[i].sum_x, want[i].sum_x) << "region " << i;
        EXPECT_EQ(summaries[i].sum_y, want[i].sum_y) << "region " << i;
        EXPECT_NEAR(summaries[i].sum, want[i].sum, 1e-9 * want[i].cells) << "region " << i;
      }
      int run_cells = 0;
      for (const RegionRun& run : labeller.runs()) {
        for (int x = run.x0; x < run.x1; ++x) {
          ++run_cells;
          EXPECT_EQ(run.region, expected[static_cast<size_t>(run.y) * c.w + x]);
        }
      }
      EXPECT_EQ(run_cells, static_cast<int>(std::count_if(expected.begin(), expected.end(),
                                                          [](int r) { return r >= 0; })));
    }
  }
}

// A map drawn as text: '#' at or above the threshold.
std::vector<float> Drawn(const std::vector<const char*>& rows) {
  std::vector<float> map;
  for (const char* row : rows) {
    for (const char* c = row; *c != 0; ++c) map.push_back(*c == '#' ? 1.0f : 0.0f);
  }
  return map;
}

// Arms that meet only below keep the number of the one that starts first;
// cells that meet at a corner are one region only with diagonal neighbours;
// a labelling stopped after the first region leaves the others unlabelled.
TEST(RegionLabeller, JoinsLateAtCornersAndStopsWhenAsked) {
  const std::vector<float> map = Drawn({
      "#..#.#",  //
      "#..#..",  //
      "####.#",  //
      "......",  //
      "#.#...",  //
      ".#....",  //
  });
  RegionLabeller labeller;
  labeller.Reset(6, 6);
  EXPECT_EQ(labeller.Label(map.data(), kThreshold, Connectivity::kFour), 6);
  EXPECT_EQ(labeller.region(3), 0);       // the right arm, joined to the left one below
  EXPECT_EQ(labeller.region(5), 1);       // after the arms' region, before the cell below it
  EXPECT_EQ(labeller.region(2 * 6 + 5), 2);
  EXPECT_EQ(labeller.region(5 * 6 + 1), 5);
  EXPECT_EQ(labeller.Label(map.data(), kThreshold, Connectivity::kEight), 4);
  for (const int cell : {4 * 6, 4 * 6 + 2, 5 * 6 + 1}) {  // the cells that meet at corners
    EXPECT_EQ(labeller.region(cell), 3) << "cell " << cell;
  }

  int seen = 0;
  labeller.Summarize(map.data(), kThreshold, Connectivity::kFour, [&](const RegionSummary& s) {
    EXPECT_EQ(s.cells, 8);
    return ++seen < 1;
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(labeller.regions(), 1);
  EXPECT_EQ(labeller.region(3), 0);
  EXPECT_EQ(labeller.region(5), -1);
  EXPECT_EQ(labeller.region(5 * 6 + 1), -1);
  for (const RegionRun& run : labeller.runs()) EXPECT_EQ(run.region, 0);
}

}  // namespace
}  // namespace orvane::engine
