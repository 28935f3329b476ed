// The whole-picture look: the views of a tall picture, and their maps joined
// over the whole picture, with a network that maps its input's red.
#include "orvane/engine/pipeline/whole_look.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::engine {
namespace {

// A 16 x 16 network whose map is its input's red.
class RedNetwork final : public Network {
 public:
  int input_width() const override { return kSide; }
  int input_height() const override { return kSide; }
  float* input() override { return input_.data(); }
  size_t output_count() const override { return 1; }
  const float* output(size_t) const override { return map_.data(); }
  const std::vector<int>& output_shape(size_t) const override { return shape_; }
  std::string_view output_name(size_t) const override { return "red"; }
  Status Run() override {
    for (size_t i = 0; i < map_.size(); ++i) map_[i] = input_[3 * i];
    return {};
  }

  static constexpr int kSide = 16;

 private:
  std::vector<float> input_ = std::vector<float>(3 * kSide * kSide, 0.0f);
  std::vector<float> map_ = std::vector<float>(kSide * kSide, 0.0f);
  std::vector<int> shape_ = {1, kSide, kSide, 1};
};

TEST(WholeLook, ATallPictureIsLookedAtInSquaresSpreadDownIt) {
  struct Case {
    int width, height;
    std::vector<int> tops;
    int rows;
  };
  for (const Case& c : {Case{1920, 1080, {0}, 1080}, Case{1080, 1800, {0}, 1800},
                        Case{1080, 1920, {0, 840}, 1080}, Case{1000, 3000, {0, 1000, 2000}, 1000},
                        Case{100, 4096, {0, 1365, 2730}, 1366}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    WholeLook look;
    look.Reset(c.width, c.height, RedNetwork::kSide, RedNetwork::kSide);
    ASSERT_EQ(look.views(), static_cast<int>(c.tops.size()));
    for (int view = 0; view < look.views(); ++view) {
      int top = -1, rows = -1;
      look.View(view, &top, &rows);
      EXPECT_EQ(top, c.tops[static_cast<size_t>(view)]);
      EXPECT_EQ(rows, c.rows);
    }
  }
}

TEST(WholeLook, TheJoinedMapPassesFromOneViewToTheNextWhereTheyOverlap) {
  // 1080 x 1920: the top square covers rows 0-1079, the bottom one
  // 840-1919; the joined map's 16 rows lie at picture rows 60, 180, ...,
  // 1860, two of them (900, 1020) in both squares.
  RedNetwork network;
  GhostSuppressor ghosts;
  ghosts.Reset(RedNetwork::kSide, RedNetwork::kSide);
  WholeLook look;
  look.Reset(1080, 1920, RedNetwork::kSide, RedNetwork::kSide);
  // The bottom view sees a person everywhere, the top one nobody.
  const auto fill = [&](int view) {
    for (int i = 0; i < RedNetwork::kSide * RedNetwork::kSide; ++i) {
      network.input()[3 * i] = view == 1 ? 1.0f : 0.0f;
    }
  };
  std::string error;
  ASSERT_TRUE(look.Run(network, ghosts, fill, &error)) << error;
  EXPECT_EQ(look.motion_levels(), nullptr);
  for (int v = 0; v < RedNetwork::kSide; ++v) {
    SCOPED_TRACE(v);
    // Each view counts less the nearer the row lies to where it cuts the
    // picture: 60 px into the bottom square and 180 px above the top one's
    // end, a quarter.
    const float expected = v <= 6 ? 0.0f : v == 7 ? 0.25f : v == 8 ? 0.75f : 1.0f;
    for (int u = 0; u < RedNetwork::kSide; ++u) {
      EXPECT_NEAR(look.prob()[v * RedNetwork::kSide + u], expected, 1e-5);
    }
  }
  ASSERT_TRUE(look.Run(network, ghosts, fill, &error)) << error;
  EXPECT_NE(look.motion_levels(), nullptr);
}

}  // namespace
}  // namespace orvane::engine
