// How much of a followed body the mask takes, from its landmarks and box.
#include "orvane/engine/pipeline/body_gate.h"

#include <gtest/gtest.h>

namespace orvane::engine {
namespace {

TEST(WholeBodyGate, LegsTheModelDoubtsCountOnlyForABodyTheBottomEdgeCuts) {
  constexpr int kSide = 200;
  struct Case {
    const char* name;
    float box_y;  // the box's centre row, side 150: 100 lies inside, 150 past the bottom
    float knee_y;
    float knee_visibility;
    float gate;
  };
  for (const Case& c : {Case{"inside, knee sure", 100, 150, 0.56f, 1.0f},
                        Case{"inside, knee doubtful", 100, 150, 0.47f, 0.0f},
                        Case{"cut, knee sure", 150, 190, 0.56f, 1.0f},
                        Case{"cut, knee doubtful", 150, 190, 0.47f, 0.8f},
                        Case{"cut, knee barely seen", 150, 190, 0.3f, 0.0f},
                        Case{"cut, knee below the picture", 150, 210, 0.9f, 0.0f}}) {
    SCOPED_TRACE(c.name);
    BodyResult result;
    result.box = {100, c.box_y, 150};
    result.presence = 1;
    result.landmarks[26] = {100, c.knee_y, c.knee_visibility};
    EXPECT_NEAR(WholeBodyGate(result, kSide, kSide), c.gate, 1e-5);
  }
}

}  // namespace
}  // namespace orvane::engine
