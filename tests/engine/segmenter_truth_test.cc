// The whole segmenter on composites whose true mask is known: a person cut
// out of a photo pasted onto person-free backgrounds, large, at a third and
// at an eighth of the picture's height, and two at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"

namespace orvane::engine::test {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Score {
  double iou = 0, boundary = 0;
};

// Scores the mask of a fresh segmenter on the composite, at picture size.
Score Measure(Quality quality, const Composite& scene) {
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(quality, &segmenter).message();
  EXPECT_TRUE(segmenter) << error;
  if (!segmenter) return {};
  MaskView view;
  const Picture& picture = scene.picture;
  EXPECT_TRUE(segmenter->Segment(picture.bgra.data(), picture.stride, picture.width,
                                 picture.height, &view, &error))
      << error;
  const Plane mask = Resize(CopyMask(view), picture.width, picture.height);
  const int tolerance = static_cast<int>(0.005 * std::hypot(picture.width, picture.height));
  return Score{IoU(mask, scene.truth), BoundaryF(mask, scene.truth, tolerance)};
}

TEST(KnownTruth, AccurateBeatsBalancedAboveAllForSmallPeople) {
  const std::vector<Scene> scenes = KnownTruthScenes(kWidth, kHeight);
  ASSERT_EQ(scenes.size(), 8u);
  Score accurate_sum, balanced_sum;
  double small_gain = 0;
  int small = 0;
  for (const Scene& scene : scenes) {
    const Score accurate = Measure(Quality::kAccurate, scene.composite);
    const Score balanced = Measure(Quality::kBalanced, scene.composite);
    std::printf("%-16s accurate IoU %.3f boundary %.3f | balanced IoU %.3f boundary %.3f\n",
                scene.name.c_str(), accurate.iou, accurate.boundary, balanced.iou,
                balanced.boundary);
    // Never worse than balanced, beyond rounding.
    EXPECT_GE(accurate.iou, balanced.iou - 0.005) << scene.name;
    if (scene.name.ends_with("large")) {
      EXPECT_GE(accurate.iou, 0.9) << scene.name;
      EXPECT_GE(balanced.iou, 0.9) << scene.name;
    }
    // A small head and shoulders: balanced's coarse map shows part of her
    // before the building and nothing of her before the rocket; the body
    // the body model sees stands in.
    if (scene.name.ends_with("eighth")) {
      EXPECT_GE(balanced.iou, 0.75) << scene.name;
    }
    if (scene.name.ends_with("third") || scene.name.ends_with("eighth")) {
      small_gain += accurate.iou - balanced.iou;
      ++small;
    }
    accurate_sum.iou += accurate.iou;
    accurate_sum.boundary += accurate.boundary;
    balanced_sum.iou += balanced.iou;
    balanced_sum.boundary += balanced.boundary;
  }
  const double n = static_cast<double>(scenes.size());
  std::printf("mean: accurate IoU %.3f boundary %.3f | balanced IoU %.3f boundary %.3f\n",
              accurate_sum.iou / n, accurate_sum.boundary / n, balanced_sum.iou / n,
              balanced_sum.boundary / n);
  // Balanced shows the body of a small head and shoulders that its coarse
  // map misses; accurate's closer looks still outline them better.
  EXPECT_GE(accurate_sum.iou / n, balanced_sum.iou / n + 0.03);
  EXPECT_GE(accurate_sum.boundary / n, balanced_sum.boundary / n + 0.05);
  EXPECT_GE(small_gain / small, 0.05);
}

// A head and shoulders whose face the picture's left or right edge cuts in
// half: the face detector finds no half face, the body model no body in a
// box around what is left, and the keypoint model scores her under a
// person's score; she must still stay, in both levels.
TEST(KnownTruth, AHeadAndShouldersWhoseFaceTheSideEdgeCutsStays) {
  const Cutout astronaut = LoadAstronaut();
  const Picture background = LoadPicture(TEST_PHOTO_DIR "/building.jpg");
  ASSERT_GT(astronaut.picture.width, 0);
  ASSERT_GT(background.width, 0);
  // Her face's centre lies at this share of the cut-out's width.
  constexpr double kFaceCentre = 0.45;
  const int rows = 2 * kHeight / 3;
  const int columns = rows * astronaut.picture.width / astronaut.picture.height;
  const struct {
    const char* edge;
    int x;
    bool mirror;
  } cases[] = {
      {"right", kWidth - static_cast<int>(kFaceCentre * columns), false},
      {"left", -static_cast<int>((1 - kFaceCentre) * columns), true},
  };
  for (const auto& one : cases) {
    Composite scene = StartComposite(background, kWidth, kHeight);
    Paste(astronaut, one.x, kHeight - rows, rows, one.mirror, &scene);
    for (Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
      const Score score = Measure(quality, scene);
      EXPECT_GE(score.iou, 0.9) << one.edge << " edge, quality " << static_cast<int>(quality);
    }
  }
}

}  // namespace
}  // namespace orvane::engine::test
