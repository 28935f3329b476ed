#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"

namespace orvane::engine::test {
namespace {

// The left man of basketball1.png, photo and hand-checked truth: his mask
// is truth_basketball1_left.png over the box given for him in
// truth_people.txt. His legs fork at row 290.
constexpr int kManX = 28, kManY = 76, kManWidth = 140, kManHeight = 404, kHipRow = 290;

// Of the true mask in rows [top, bottom) of the man's box: the mean mask
// level over it (0..1), and the IoU of mask and truth there with the mask's
// levels as shares of a pixel (sum of the lesser over sum of the greater).
// Levels, not a cut at 128: balanced's mask over his dark shirt lies mostly
// between 96 and 160, where a cut would swing with every small change.
struct PartScore {
  double covered = 0, iou = 0;
};
PartScore ScorePart(const Plane& mask, const Plane& truth, int top, int bottom) {
  double person = 0, level = 0, lesser = 0, greater = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < truth.width; ++x) {
      const double t = truth.at(x, y - kManY) >= 128 ? 1.0 : 0.0;
      const double m = mask.at(kManX + x, y) / 255.0;
      person += t;
      level += t * m;
      lesser += std::min(t, m);
      greater += std::max(t, m);
    }
  }
  return PartScore{person == 0 ? 0.0 : level / person, greater == 0 ? 0.0 : lesser / greater};
}

// Balanced keeps the left man's head and torso; accurate keeps the whole of
// him, legs and feet included, which the selfie passes alone lose below the
// waist.
TEST(AccurateWholeBody, LeftManOfBasketball1KeepsHisLegsAndBalancedHisTorso) {
  const Picture picture = LoadPicture(TEST_PHOTO_DIR "/basketball1.png");
  const Plane truth = LoadPlane(TEST_DATA_DIR "/truth_basketball1_left.png");
  ASSERT_EQ(truth.width, kManWidth);
  ASSERT_EQ(truth.height, kManHeight);
  std::string error;
  for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
    std::unique_ptr<Segmenter> segmenter;
    error = Segmenter::Create(quality, &segmenter).message();
    ASSERT_NE(segmenter, nullptr) << error;
    MaskView mask;
    ASSERT_TRUE(segmenter->Segment(picture.bgra.data(), picture.stride, picture.width,
                                   picture.height, &mask, &error))
        << error;
    const Plane plane = CopyMask(mask);
    // Balanced masks are smaller than the picture.
    const Plane full = Resize(plane, picture.width, picture.height);
    const PartScore upper = ScorePart(full, truth, kManY, kHipRow);
    std::printf("%-8s head and torso: covered %.3f IoU %.3f\n",
                quality == Quality::kAccurate ? "accurate" : "balanced", upper.covered, upper.iou);
    if (quality == Quality::kBalanced) {
      // Today's figures (0.287 and 0.271) less 0.035: the selfie model
      // takes his arms and face but only half-believes his dark shirt.
      EXPECT_GE(upper.covered, 0.25) << "balanced: head and torso";
      EXPECT_GE(upper.iou, 0.235) << "balanced: head and torso";
      continue;
    }
    // His legs: x 40..140, y 300..460 of the picture.
    const auto at = [&](int x, int y) {
      return plane.at(x * plane.width / picture.width, y * plane.height / picture.height);
    };
    int legs = 0;
    for (int y = 300; y < 460; ++y) {
      for (int x = 40; x < 140; ++x) legs += at(x, y) >= 128;
    }
    EXPECT_GT(legs / (160.0 * 100.0), 0.35) << "accurate";
  }
}

// basketball1.png's left man (the strip x 20..180 of the photo) scaled 1.5x
// onto a plain 1280x720 picture with the strip's left edge at `left`.
Picture ManAt(const Picture& photo, int left) {
  Picture dst;
  dst.width = 1280;
  dst.height = 720;
  dst.stride = dst.width * 4;
  dst.bgra.assign(static_cast<size_t>(dst.stride) * dst.height, 170);
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < 240; ++x) {
      const uint8_t* src =
          photo.bgra.data() + static_cast<size_t>(y * 2 / 3) * photo.stride + (20 + x * 2 / 3) * 4;
      std::copy_n(src, 4, dst.bgra.data() + static_cast<size_t>(y) * dst.stride + (left + x) * 4);
    }
  }
  return dst;
}

// A whole person walking 6 pixels a picture across a wide shot keeps his
// legs in every accurate mask, the first picture included: the body is
// followed without lag.
TEST(AccurateWholeBody, WalkingManKeepsHisLegsInEveryPicture) {
  const Picture photo = LoadPicture(TEST_PHOTO_DIR "/basketball1.png");
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(Quality::kAccurate, &segmenter).message();
  ASSERT_NE(segmenter, nullptr) << error;
  for (int t = 0; t < 10; ++t) {
    const int left = 300 + 6 * t;
    const Picture picture = ManAt(photo, left);
    MaskView mask;
    ASSERT_TRUE(segmenter->Segment(picture.bgra.data(), picture.stride, picture.width,
                                   picture.height, &mask, &error))
        << error;
    const Plane plane = CopyMask(mask);
    // His legs: strip x 30..180, y 450..690.
    int legs = 0;
    for (int y = 450; y < 690; ++y) {
      for (int x = left + 30; x < left + 180; ++x) legs += plane.at(x, y) >= 128;
    }
    EXPECT_GT(legs / (240.0 * 150.0), 0.3) << "picture " << t;
    // Nothing far from him.
    int stray = 0;
    for (int y = 0; y < plane.height; ++y) {
      for (int x = left + 400; x < plane.width; ++x) stray += plane.at(x, y) >= 128;
    }
    EXPECT_EQ(stray, 0) << "picture " << t;
  }
}

}  // namespace
}  // namespace orvane::engine::test
