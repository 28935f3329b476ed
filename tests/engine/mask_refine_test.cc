// Ghost fading and the guided filter on small synthetic maps.
#include "orvane/engine/pipeline/mask_refine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace orvane::engine {
namespace {

constexpr int kSize = 64;

// A map of kSize x kSize at `background`, with rectangles [x0, x1) x [y0, y1)
// at their values.
struct Patch {
  int x0, y0, x1, y1;
  float value;
};

std::vector<float> MapOf(const std::vector<Patch>& patches, float background = 0.02f) {
  std::vector<float> map(kSize * kSize, background);
  for (const Patch& p : patches) {
    for (int y = p.y0; y < p.y1; ++y) {
      for (int x = p.x0; x < p.x1; ++x) map[y * kSize + x] = p.value;
    }
  }
  return map;
}

// Keeps what touches a confident person (their limbs at half confidence, a
// small person), fades a half-confident region standing alone.
TEST(GhostSuppressor, FadesOnlyHalfConfidentRegionsAwayFromPeople) {
  const Patch person{10, 10, 20, 40, 0.97f};
  const Patch arm{20, 15, 30, 18, 0.55f};  // half-confident, touching the person
  const Patch ghost{40, 10, 55, 25, 0.45f};
  const Patch small_person{45, 45, 48, 52, 0.95f};
  std::vector<float> map = MapOf({person, arm, ghost, small_person});
  GhostSuppressor suppressor;
  suppressor.Reset(kSize, kSize);
  suppressor.Apply(map.data());
  EXPECT_FLOAT_EQ(map[15 * kSize + 15], 0.97f);
  EXPECT_FLOAT_EQ(map[16 * kSize + 25], 0.55f);
  EXPECT_FLOAT_EQ(map[48 * kSize + 46], 0.95f);
  EXPECT_FLOAT_EQ(map[15 * kSize + 45], 0.0f);
  EXPECT_FLOAT_EQ(map[60 * kSize + 60], 0.02f);  // background untouched
}

// A soft probability ramp across a sharp edge of the guide becomes a step
// at the guide's edge: between two greys, and between two colours of one
// brightness, which a grey guide cannot tell apart.
struct EdgeCase {
  const char* name;
  std::array<float, 3> left;   // the guide's colour left of its edge
  std::array<float, 3> right;  // and from its edge on
};

void PrintTo(const EdgeCase& edge_case, std::ostream* os) { *os << edge_case.name; }

class GuidedFilterEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(GuidedFilterEdge, MovesASoftEdgeOntoTheGuidesEdge) {
  constexpr int kEdge = 30;  // the guide's edge: columns >= kEdge are `right`
  std::vector<float> rgb(3 * kSize * kSize), prob(kSize * kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const std::array<float, 3>& colour = x >= kEdge ? GetParam().right : GetParam().left;
      std::copy(colour.begin(), colour.end(), &rgb[3 * (y * kSize + x)]);
      // The network's edge: a ramp over 12 columns, centred 2 columns off.
      prob[y * kSize + x] = std::clamp(static_cast<float>(x - (kEdge + 2 - 6)) / 12.0f, 0.0f, 1.0f);
    }
  }
  GuidedFilter filter;
  filter.Reset(kSize, kSize);
  filter.Apply(rgb.data(), 4, 1e-3f, prob.data());
  const float* row = &prob[32 * kSize];
  // The network's ramp rises by 1/12 per column; refined, the rise
  // gathers at the guide's edge.
  EXPECT_GT(row[kEdge] - row[kEdge - 1], 0.25f);
  EXPECT_LT(row[kEdge + 3] - row[kEdge + 2], 0.05f);
  // Flat parts far from the edge keep their value.
  EXPECT_NEAR(row[5], 0.0f, 0.02f);
  EXPECT_NEAR(row[60], 1.0f, 0.02f);
}

INSTANTIATE_TEST_SUITE_P(
    Guides, GuidedFilterEdge,
    ::testing::Values(EdgeCase{"grey", {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}},
                      // Dark red beside dark blue: brightness 0.23 on both sides.
                      EdgeCase{"same_brightness", {0.5f, 0.1f, 0.15f}, {0.12f, 0.2f, 0.65f}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace orvane::engine
