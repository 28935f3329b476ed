#include <gtest/gtest.h>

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
    std::unique_ptr<Segmenter> segmenter = Segmenter::Create(quality, &error);
    ASSERT_NE(segmenter, nullptr) << error;
    MaskView mask;
    ASSERT_TRUE(segmenter->Segment(picture.bgra.data(), picture.stride, picture.width,
                                   picture.height, &mask, &error))
        << error;
    const Plane plane = CopyMask(mask);
    // His legs: x 40..140, y 300..460.
    int legs = 0;
    for (int y = 300; y < 460; ++y) {
      for (int x = 40; x < 140; ++x) legs += plane.at(x, y) >= 128;
    }
    const double share = legs / (160.0 * 100.0);
    if (quality == Quality::kAccurate) {
      EXPECT_GT(share, 0.35) << "accurate";
    } else {
      EXPECT_LT(share, 0.2) << "balanced: the selfie model alone loses his legs";
    }
  }
}

}  // namespace
}  // namespace orvane::engine::test
