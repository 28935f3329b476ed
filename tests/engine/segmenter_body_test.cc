#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"

namespace orvane::engine::test {
namespace {

// Accurate quality keeps the whole left man of basketball1.png, legs and
// feet included, which the selfie passes alone lose below the waist.
TEST(AccurateWholeBody, LeftManOfBasketball1KeepsHisLegs) {
  const Picture picture = LoadPicture(TEST_PHOTO_DIR "/basketball1.png");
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
    // His legs: x 40..140, y 300..460 of the picture (balanced masks are smaller).
    const auto at = [&](int x, int y) {
      return plane.at(x * plane.width / picture.width, y * plane.height / picture.height);
    };
    int legs = 0;
    for (int y = 300; y < 460; ++y) {
      for (int x = 40; x < 140; ++x) legs += at(x, y) >= 128;
    }
    const double share = legs / (160.0 * 100.0);
    if (quality == Quality::kAccurate) {
      EXPECT_GT(share, 0.35) << "accurate";
    } else {
      EXPECT_LT(share, 0.2) << "balanced: the selfie model alone loses his legs";
    }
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
