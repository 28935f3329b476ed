// The segmenter over sequences: a still, noisy scene flickers less with the
// temporal smoothing than without, and a moving person is followed without
// lag. "Without" is a fresh segmenter per picture, which has no history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace orvane::engine::test {
namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFrames = 16;
constexpr double kNoise = 4.0;  // sensor noise, levels

std::unique_ptr<Segmenter> Make(Quality quality) {
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(quality, &segmenter).message();
  EXPECT_TRUE(segmenter) << error;
  return segmenter;
}

// The segmenter's mask for the picture, scaled to picture size.
Plane MaskAtPictureSize(Segmenter* segmenter, const Picture& picture) {
  MaskView view;
  std::string error;
  EXPECT_TRUE(segmenter->Segment(picture.bgra.data(), picture.stride, picture.width, picture.height,
                                 &view, &error))
      << error;
  return Resize(CopyMask(view), picture.width, picture.height);
}

// Mean x of the mask's person pixels in the rows of the lower half of the
// truth's person: the body, where a lagging outline shows, and not the
// half-confident patch beside the head that the unsmoothed mask shows in
// some pictures and not in others.
double CentreX(const Plane& mask, const Plane& truth) {
  int top = truth.height, bottom = -1;
  for (int y = 0; y < truth.height; ++y) {
    for (int x = 0; x < truth.width; ++x) {
      if (truth.at(x, y) >= 128) {
        top = std::min(top, y);
        bottom = y;
      }
    }
  }
  double sum = 0, count = 0;
  for (int y = (top + bottom + 1) / 2; y <= bottom; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (mask.at(x, y) >= 128) {
        sum += x;
        ++count;
      }
    }
  }
  return count > 0 ? sum / count : 0;
}

class Sequence : public testing::TestWithParam<Quality> {};

TEST_P(Sequence, StillNoisySceneFlickersLessWithSmoothing) {
  for (const Scene& scene : KnownTruthScenes(kWidth, kHeight)) {
    if (!scene.name.ends_with("third")) continue;
    const std::unique_ptr<Segmenter> smoothed = Make(GetParam());
    double flicker_smoothed = 0, flicker_raw = 0;
    Plane previous_smoothed, previous_raw;
    for (int t = 0; t < kFrames; ++t) {
      const Picture frame = AddNoise(scene.composite.picture, kNoise, t);
      const Plane with = MaskAtPictureSize(smoothed.get(), frame);
      const Plane without = MaskAtPictureSize(Make(GetParam()).get(), frame);
      if (t > 0) {
        flicker_smoothed += MeanChange(with, previous_smoothed);
        flicker_raw += MeanChange(without, previous_raw);
      }
      previous_smoothed = with;
      previous_raw = without;
    }
    std::printf("%s flicker per picture: smoothed %.4f, unsmoothed %.4f levels\n",
                scene.name.c_str(), flicker_smoothed / (kFrames - 1), flicker_raw / (kFrames - 1));
    EXPECT_LT(flicker_smoothed, 0.6 * flicker_raw) << scene.name;
  }
}

TEST_P(Sequence, MovingPersonIsFollowedWithoutLag) {
  constexpr int kStep = 6;  // pixels per picture
  const Cutout astronaut = LoadAstronaut();
  const Picture background = LoadPicture(TEST_PHOTO_DIR "/building.jpg");
  const std::unique_ptr<Segmenter> smoothed = Make(GetParam());
  for (int t = 0; t < kFrames; ++t) {
    Composite scene = StartComposite(background, kWidth, kHeight);
    Paste(astronaut, 300 + kStep * t, kHeight - kHeight / 3, kHeight / 3, false, &scene);
    const Picture frame = AddNoise(scene.picture, kNoise, 100 + t);
    const Plane with = MaskAtPictureSize(smoothed.get(), frame);
    const Plane without = MaskAtPictureSize(Make(GetParam()).get(), frame);
    // Per picture: as close to the truth as without smoothing, and no
    // further behind the person (who moves to the right).
    EXPECT_GE(IoU(with, scene.truth), IoU(without, scene.truth) - 0.02) << "picture " << t;
    EXPECT_GE(CentreX(with, scene.truth), CentreX(without, scene.truth) - 2.0) << "picture " << t;
  }
}

// A whole body walks across the picture at kWalk pixels a picture. Balanced
// looks at a followed person on one picture in three; between its looks the
// body it last saw moves on at the person's measured pace. Once that pace is
// known (from picture kPaced on), every picture's mask holds the walker:
// IoU at least kWalkingFloor (0.93 to 0.95 in balanced, 0.92 to 0.96 in
// accurate). Left where it was last seen, the body lagged one or two
// pictures behind: IoU 0.33 to 0.58 on the pictures between looks.
TEST_P(Sequence, WalkingWholeBodyIsFollowedBetweenLooks) {
  constexpr int kWalk = 12;
  constexpr int kWalkFrames = 24;
  constexpr int kPaced = 10;
  constexpr double kWalkingFloor = 0.88;
  const std::vector<Person> people = LoadWholeBodies();
  ASSERT_FALSE(people.empty());
  const Person& walker = people.front();  // the left man of basketball1
  const Picture background = LoadPicture(TEST_PHOTO_DIR "/building.jpg");
  const std::unique_ptr<Segmenter> segmenter = Make(GetParam());
  for (int t = 0; t < kWalkFrames; ++t) {
    Composite scene = StartComposite(background, kWidth, kHeight);
    PasteFeathered(walker.cutout, 100 + kWalk * t, kHeight / 4, kHeight / 2, false, 1, &scene);
    const Plane mask = MaskAtPictureSize(segmenter.get(), AddNoise(scene.picture, kNoise, t));
    if (t >= kPaced) {
      EXPECT_GE(IoU(mask, scene.truth), kWalkingFloor) << "picture " << t;
    }
  }
}

// A person a third of the picture's height, still under sensor noise, holds
// steady at both levels (at picture size): mean change per picture of at most
// kSteadyCeiling levels (each level measures 0.0007 to 0.0013).
TEST(Sequence, BothLevelsHoldAStillPersonSteady) {
  constexpr double kSteadyCeiling = 0.002;
  for (const Scene& scene : KnownTruthScenes(kWidth, kHeight)) {
    if (!scene.name.ends_with("third")) continue;
    for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
      const std::unique_ptr<Segmenter> segmenter = Make(quality);
      double flicker = 0;
      Plane previous;
      for (int t = 0; t < kFrames; ++t) {
        const Plane mask =
            MaskAtPictureSize(segmenter.get(), AddNoise(scene.composite.picture, kNoise, t));
        if (t > 0) flicker += MeanChange(mask, previous);
        previous = mask;
      }
      flicker /= kFrames - 1;
      const char* level = quality == Quality::kBalanced ? "balanced" : "accurate";
      std::printf("%s %s flicker per picture: %.4f levels\n", scene.name.c_str(), level, flicker);
      EXPECT_LE(flicker, kSteadyCeiling) << scene.name << " " << level;
    }
  }
}

struct StillCase {
  const char* name;
  std::string path;
  Quality quality;
  double max_share;  // of pixels changing by more than 32 levels per picture
};

void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class StillClip : public testing::TestWithParam<StillCase> {};

// A still photo at 1280x720 under strong sensor noise (about 10 levels):
// half-confident regions must not pulse from one picture to the next. The
// first kSettleFrames pictures, where accurate first finds its crops and the
// whole bodies, are not counted.
TEST_P(StillClip, FewPixelsJump) {
  constexpr int kClipFrames = 12;
  constexpr int kSettleFrames = 2;
  constexpr double kClipNoise = 10.0;
  const Picture photo = LoadPicture(GetParam().path);
  ASSERT_GT(photo.width, 0) << GetParam().path;
  const Picture still = Resize(photo, kWidth, kHeight);
  const std::unique_ptr<Segmenter> segmenter = Make(GetParam().quality);
  Plane previous;
  double jumps = 0;
  for (int t = 0; t < kClipFrames; ++t) {
    MaskView view;
    std::string error;
    const Picture frame = AddNoise(still, kClipNoise, 500 + t);
    ASSERT_TRUE(segmenter->Segment(frame.bgra.data(), frame.stride, frame.width, frame.height,
                                   &view, &error))
        << error;
    Plane mask = CopyMask(view);
    if (t > kSettleFrames) {
      size_t count = 0;
      for (size_t i = 0; i < mask.data.size(); ++i) {
        count += std::abs(mask.data[i] - previous.data[i]) > 32;
      }
      jumps += static_cast<double>(count) / static_cast<double>(mask.data.size());
    }
    previous = std::move(mask);
  }
  const double share = jumps / (kClipFrames - 1 - kSettleFrames);
  std::printf("%s: %.3f%% of pixels jump per picture\n", GetParam().name, 100 * share);
  EXPECT_LE(share, GetParam().max_share);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StillClip,
    testing::Values(
        StillCase{"messi_balanced", TEST_PHOTO_DIR "/messi5.jpg", Quality::kBalanced, 0.002},
        StillCase{"messi_accurate", TEST_PHOTO_DIR "/messi5.jpg", Quality::kAccurate, 0.002},
        StillCase{"basketball_balanced", TEST_PHOTO_DIR "/basketball2.png", Quality::kBalanced,
                  0.002},
        StillCase{"basketball_accurate", TEST_PHOTO_DIR "/basketball2.png", Quality::kAccurate,
                  0.002}),
    [](const testing::TestParamInfo<StillCase>& param_info) {
      return std::string(param_info.param.name);
    });

std::string QualityName(const testing::TestParamInfo<Quality>& param_info) {
  return param_info.param == Quality::kAccurate ? "accurate" : "balanced";
}

INSTANTIATE_TEST_SUITE_P(Qualities, Sequence,
                         testing::Values(Quality::kBalanced, Quality::kAccurate), QualityName);

}  // namespace
}  // namespace orvane::engine::test
