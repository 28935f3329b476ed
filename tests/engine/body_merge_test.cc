// Bodies merged into a probability plane, on hand-made body maps.
#include "orvane/engine/pipeline/body_merge.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::engine {
namespace {

// A 200 x 200 picture and plane: one sample a pixel.
constexpr int kSide = 200;

struct Rectangle {
  int x0, y0, x1, y1;  // picture pixels, [x0, x1) x [y0, y1)
};

bool Inside(const Rectangle& r, float x, float y) {
  return x >= static_cast<float>(r.x0) && x < static_cast<float>(r.x1) &&
         y >= static_cast<float>(r.y0) && y < static_cast<float>(r.y1);
}

// A body in the square box (centre, side) whose model sees a person inside
// `person` only.
BodyResult BodyOver(float cx, float cy, float side, const Rectangle& person) {
  BodyResult result;
  result.box = {cx, cy, side};
  result.presence = 1;
  result.map_size = 64;
  result.body.assign(64 * 64, 0.0f);
  for (int v = 0; v < 64; ++v) {
    for (int u = 0; u < 64; ++u) {
      const float x = result.box.left() + (static_cast<float>(u) + 0.5f) * side / 64;
      const float y = result.box.top() + (static_cast<float>(v) + 0.5f) * side / 64;
      if (Inside(person, x, y)) result.body[static_cast<size_t>(v) * 64 + u] = 1;
    }
  }
  return result;
}

// A plane of 1 over the rectangles, 0 elsewhere.
std::vector<float> PlaneOver(const std::vector<Rectangle>& parts) {
  std::vector<float> plane(kSide * kSide, 0.0f);
  for (const Rectangle& r : parts) {
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) plane[static_cast<size_t>(y) * kSide + x] = 1;
    }
  }
  return plane;
}

// The plane's mean over a rectangle.
double Mean(const std::vector<float>& plane, const Rectangle& r) {
  double sum = 0;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) sum += plane[static_cast<size_t>(y) * kSide + x];
  }
  return sum / ((r.x1 - r.x0) * (r.y1 - r.y0));
}

void Merge(const std::vector<BodyResult>& results, std::vector<float>* plane) {
  std::vector<BodyInView> bodies;
  for (const BodyResult& result : results) bodies.push_back({&result, 1.0f});
  MergeBodies(bodies, kSide, kSide, plane->data(), kSide, kSide);
}

// A ball at a person's feet, inside their box: the body model's background
// there goes, the person stays.
TEST(MergeBodies, WhatTheBodyCallsBackgroundGoesInsideItsBox) {
  const Rectangle person{80, 40, 120, 160}, ball{125, 140, 145, 160};
  std::vector<float> plane = PlaneOver({person, ball});
  Merge({BodyOver(100, 100, 150, person)}, &plane);
  EXPECT_GT(Mean(plane, person), 0.99);
  EXPECT_LT(Mean(plane, ball), 0.01);
}

// A box on part of a person (a head, of a photographer bent over at the
// picture's edge): the body model misses most of what the plane is sure of,
// and his coat stays.
TEST(MergeBodies, ABodyThatMissesMostOfThePersonRemovesNothing) {
  const Rectangle coat{0, 60, 150, 160}, head{100, 40, 130, 80};
  std::vector<float> plane = PlaneOver({coat, head});
  Merge({BodyOver(115, 100, 120, head)}, &plane);
  EXPECT_GT(Mean(plane, coat), 0.99);
}

// Two people side by side, each in the other's box, on a patch of ground
// the plane took for them: each body's model sees its own person, together
// they see both, and the ground goes.
TEST(MergeBodies, PeopleInEachOthersBoxesAgreeTogether) {
  const Rectangle left{60, 40, 95, 150}, right{105, 40, 140, 150}, ground{60, 150, 140, 175};
  std::vector<float> plane = PlaneOver({left, right, ground});
  Merge({BodyOver(85, 105, 150, left), BodyOver(115, 105, 150, right)}, &plane);
  EXPECT_GT(Mean(plane, left), 0.95);
  EXPECT_GT(Mean(plane, right), 0.95);
  EXPECT_LT(Mean(plane, ground), 0.01);
}

// A box reaching past the picture's left edge: its model saw black there,
// and what it calls background along that edge stays; further in, and along
// the bottom edge (the ground at the feet), it goes.
TEST(MergeBodies, AlongASideEdgeTheBoxReachesPastNothingIsLowered) {
  const Rectangle person{0, 40, 60, 200}, strip{0, 60, 12, 120}, inside{24, 60, 32, 120},
      ground{32, 190, 60, 200};
  std::vector<float> plane = PlaneOver({person});
  // The model sees the person but for a strip along the edge, the same
  // width further in, and the ground.
  BodyResult result = BodyOver(30, 120, 200, Rectangle{32, 40, 60, 190});
  for (int v = 0; v < 64; ++v) {
    for (int u = 0; u < 64; ++u) {
      const float x = result.box.left() + (static_cast<float>(u) + 0.5f) * 200 / 64;
      const float y = result.box.top() + (static_cast<float>(v) + 0.5f) * 200 / 64;
      if (Inside(Rectangle{12, 40, 24, 190}, x, y)) {
        result.body[static_cast<size_t>(v) * 64 + u] = 1;
      }
    }
  }
  Merge({result}, &plane);
  EXPECT_EQ(Mean(plane, strip), 1.0);
  EXPECT_LT(Mean(plane, inside), 0.2);
  EXPECT_LT(Mean(plane, ground), 0.2);
}

// A person whose legs something hides (a sign in front): the body is raised
// above the hips only, and what its model calls background stays.
TEST(MergeBodies, ABodyWithHiddenLegsIsRaisedAboveItsHipsOnly) {
  const Rectangle person{80, 40, 120, 160}, beside{125, 60, 145, 90};
  const BodyResult result = BodyOver(100, 100, 150, person);
  std::vector<float> plane = PlaneOver({beside});
  const BodyInView upper{&result, 1.0f, 100.0f};
  MergeBodies(std::span<const BodyInView>(&upper, 1), kSide, kSide, plane.data(), kSide, kSide);
  EXPECT_GT(Mean(plane, Rectangle{85, 45, 115, 95}), 0.95);
  EXPECT_EQ(Mean(plane, Rectangle{80, 101, 120, 160}), 0.0);
  EXPECT_EQ(Mean(plane, beside), 1.0);
}

// Ground that the plane joins to a person, between their box and the
// picture's bottom edge just below it: it goes where the person's feet are
// in view (they stand on it), and stays where they are not. With the edge
// further down, someone else may stand below the box, and it stays.
TEST(MergeBodies, TheGroundDownToTheBottomEdgeGoesWhereTheFeetAreInView) {
  const Rectangle ground{70, 185, 130, 200};
  struct Case {
    const char* name;
    float box_y;  // the box's centre row, side 120
    bool feet;
    bool ground_goes;
  };
  for (const Case& c : {Case{"feet in view, edge near", 120, true, true},
                        Case{"feet out of view, edge near", 120, false, false},
                        Case{"feet in view, edge far", 95, true, false}}) {
    SCOPED_TRACE(c.name);
    const Rectangle person{80, static_cast<int>(c.box_y) - 55, 120, static_cast<int>(c.box_y) + 55};
    BodyResult result = BodyOver(100, c.box_y, 120, person);
    result.landmarks[27] = {95, c.box_y + 53, c.feet ? 1.0f : 0.0f};
    std::vector<float> plane = PlaneOver({person, ground});
    Merge({result}, &plane);
    EXPECT_GT(Mean(plane, person), 0.99);
    if (c.ground_goes) {
      EXPECT_LT(Mean(plane, ground), 0.01);
    } else {
      EXPECT_EQ(Mean(plane, ground), 1.0);
    }
  }
}

}  // namespace
}  // namespace orvane::engine
