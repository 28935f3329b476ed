// Whether two looks of the body model see one person.
#include "orvane/engine/pipeline/body_identity.h"

#include <gtest/gtest.h>

namespace orvane::engine {
namespace {

// A look at a person 100 px tall and 30 px wide standing with their centre
// at (x, 200), from a box of side 140 around them at `box_x`.
BodyResult Standing(float x, float box_x) {
  BodyResult look;
  look.box = {box_x, 200, 140};
  look.next_box = {x, 200, 140};
  look.presence = 1;
  look.landmarks[kNoseLandmark] = {x, 160, 1};
  look.landmarks[kLeftShoulderLandmark] = {x + 12, 172, 1};
  look.landmarks[kRightShoulderLandmark] = {x - 12, 172, 1};
  look.map_size = 70;
  look.body.assign(70 * 70, 0.0f);
  for (int j = 0; j < 70; ++j) {
    for (int i = 0; i < 70; ++i) {
      const float px = look.box.left() + (static_cast<float>(i) + 0.5f) * 2;
      const float py = look.box.top() + (static_cast<float>(j) + 0.5f) * 2;
      if (px > x - 15 && px < x + 15 && py > 150 && py < 250) look.body[j * 70 + i] = 1;
    }
  }
  return look;
}

TEST(SameBody, OnePersonInTwoBoxesIsOneAndNeighboursAreTwo) {
  struct Case {
    const char* name;
    float x_b, box_b;  // the second look's person and box centre; the first: 300, 300
    bool same;
  };
  for (const Case& c : {Case{"one person, boxes apart", 302, 330, true},
                        Case{"side by side, shoulders touching", 332, 332, false},
                        Case{"a step apart", 345, 345, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameBody(Standing(300, 300), Standing(c.x_b, c.box_b)), c.same);
  }
}

}  // namespace
}  // namespace orvane::engine
