// Following a person's silhouette from one picture to the next.
#include "orvane/engine/pipeline/body_shift.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace orvane::engine {
namespace {

constexpr int kWidth = 320, kHeight = 240;
// The person: a patterned rectangle of 30 x 80 px in a box of side 110.
constexpr int kPersonWidth = 30, kPersonHeight = 80;
constexpr float kBoxSide = 110;

struct Scene {
  std::vector<uint8_t> background, person;  // grey levels
};

Scene MakeScene() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 255);
  Scene scene;
  scene.background.resize(static_cast<size_t>(kWidth) * kHeight);
  // Background in blocks of 4 px, the person in blocks of 5: a match is
  // only found where the person's own pattern lies.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint32_t h =
          static_cast<uint32_t>(x / 4) * 73856093u ^ static_cast<uint32_t>(y / 4) * 19349663u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      scene.background[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(h >> 24);
    }
  }
  scene.person.resize(static_cast<size_t>(kPersonWidth) * kPersonHeight);
  constexpr int kBlock = 5, kAcross = kPersonWidth / kBlock + 1;
  std::vector<uint8_t> blocks(static_cast<size_t>(kAcross) * (kPersonHeight / kBlock + 1));
  for (uint8_t& b : blocks) b = static_cast<uint8_t>(level(rng));
  for (int y = 0; y < kPersonHeight; ++y) {
    for (int x = 0; x < kPersonWidth; ++x) {
      scene.person[static_cast<size_t>(y) * kPersonWidth + x] =
          blocks[static_cast<size_t>(y / kBlock) * kAcross + x / kBlock];
    }
  }
  return scene;
}

// The scene's picture (BGRA) with the person's top left corner at (x, y),
// or without the person.
std::vector<uint8_t> Render(const Scene& scene, int x, int y, bool with_person = true) {
  std::vector<uint8_t> bgra(static_cast<size_t>(4) * kWidth * kHeight);
  for (int j = 0; j < kHeight; ++j) {
    for (int i = 0; i < kWidth; ++i) {
      uint8_t v = scene.background[static_cast<size_t>(j) * kWidth + i];
      const int pi = i - x, pj = j - y;
      if (with_person && pi >= 0 && pj >= 0 && pi < kPersonWidth && pj < kPersonHeight) {
        v = scene.person[static_cast<size_t>(pj) * kPersonWidth + pi];
      }
      uint8_t* px = &bgra[(static_cast<size_t>(j) * kWidth + i) * 4];
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  }
  return bgra;
}

// A look at the person with their top left corner at (x, y): the box
// centred on them, the body map 1 over `body_width` x `body_height` px
// of them.
BodyResult LookAt(int x, int y, int body_width = kPersonWidth, int body_height = kPersonHeight) {
  BodyResult look;
  look.box = {static_cast<float>(x) + kPersonWidth / 2.0f,
              static_cast<float>(y) + kPersonHeight / 2.0f, kBoxSide};
  look.next_box = look.box;
  look.map_size = 64;
  look.body.assign(64 * 64, 0.0f);
  for (int j = 0; j < 64; ++j) {
    for (int i = 0; i < 64; ++i) {
      const float px =
          look.box.left() + (static_cast<float>(i) + 0.5f) * kBoxSide / 64 - static_cast<float>(x);
      const float py =
          look.box.top() + (static_cast<float>(j) + 0.5f) * kBoxSide / 64 - static_cast<float>(y);
      if (px >= 1 && py >= 1 && px < static_cast<float>(body_width - 1) &&
          py < static_cast<float>(body_height - 1)) {
        look.body[static_cast<size_t>(j) * 64 + i] = 1.0f;
      }
    }
  }
  return look;
}

TEST(BodyShift, FollowsThePersonsPatternAndNotTheBackground) {
  const Scene scene = MakeScene();
  struct Case {
    const char* name;
    int x0, y0;                        // the person's corner in the first picture
    int dx, dy;                        // and their step to the second
    float expect_x = 0, expect_y = 0;  // the step their pace predicts
  };
  for (const Case& c :
       {Case{"standing", 140, 80, 0, 0}, Case{"walking right", 140, 80, 5, -2},
        Case{"walking left, down", 150, 70, -9, 4}, Case{"half out on the left", -15, 80, 4, 0},
        Case{"running, as predicted roughly", 100, 80, 30, 0, 27.5f, 1.0f}}) {
    SCOPED_TRACE(c.name);
    BodyShift shift;
    shift.Reserve();
    const std::vector<uint8_t> first = Render(scene, c.x0, c.y0);
    shift.Capture(first.data(), 4 * kWidth, kWidth, kHeight, LookAt(c.x0, c.y0));
    const std::vector<uint8_t> second = Render(scene, c.x0 + c.dx, c.y0 + c.dy);
    float dx = 99, dy = 99;
    ASSERT_TRUE(
        shift.Find(second.data(), 4 * kWidth, kWidth, kHeight, c.expect_x, c.expect_y, &dx, &dy));
    // Within a third of a cell (110 / 48 px).
    EXPECT_NEAR(dx, static_cast<float>(c.dx), 0.8f);
    EXPECT_NEAR(dy, static_cast<float>(c.dy), 0.8f);
  }
}

TEST(BodyShift, FindsNothingWhereNoMatchIsSure) {
  const Scene scene = MakeScene();
  const std::vector<uint8_t> first = Render(scene, 140, 80);
  struct Case {
    const char* name;
    std::vector<uint8_t> second;
    BodyResult look;
  };
  for (const Case& c :
       {Case{"gone", Render(scene, 140, 80, false), LookAt(140, 80)},
        Case{"moved beyond the window", Render(scene, 170, 80), LookAt(140, 80)},
        Case{"a silhouette of a few cells", Render(scene, 142, 80), LookAt(140, 80, 8, 8)}}) {
    SCOPED_TRACE(c.name);
    BodyShift shift;
    shift.Reserve();
    shift.Capture(first.data(), 4 * kWidth, kWidth, kHeight, c.look);
    float dx = 0, dy = 0;
    EXPECT_FALSE(shift.Find(c.second.data(), 4 * kWidth, kWidth, kHeight, 0, 0, &dx, &dy));
  }
  // Nothing captured, or forgotten.
  BodyShift shift;
  float dx = 0, dy = 0;
  EXPECT_FALSE(shift.Find(first.data(), 4 * kWidth, kWidth, kHeight, 0, 0, &dx, &dy));
  shift.Capture(first.data(), 4 * kWidth, kWidth, kHeight, LookAt(140, 80));
  shift.Forget();
  EXPECT_FALSE(shift.Find(first.data(), 4 * kWidth, kWidth, kHeight, 0, 0, &dx, &dy));
}

}  // namespace
}  // namespace orvane::engine
