// Mask quality floors against trusted truth: composites per group (head and
// shoulders large, a third, an eighth of the height, two people; whole
// bodies), ghost regions of sample photos, person-free photos and a noisy
// still clip. The limits are today's figures with a small margin: raise the
// floors (lower the ceilings) as the engine improves; bench/engine/
// quality_bench gives the full figures at every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace orvane::engine::test {
namespace {

constexpr int kWidth = 640, kHeight = 480;

// Per group and quality: mean IoU, mean boundary F at 0.5% of the diagonal,
// and mean leg recall over all its people (a person not found counts with
// what little of the legs is covered).
struct GroupFloor {
  const char* group;
  Quality quality;
  double iou, boundary, legs;
};
constexpr GroupFloor kGroupFloors[] = {
    {"large", Quality::kBalanced, 0.95, 0.89, 0.97},
    {"third", Quality::kBalanced, 0.85, 0.77, 0.97},
    {"eighth", Quality::kBalanced, 0.23, 0.27, 0.47},
    {"two", Quality::kBalanced, 0.93, 0.86, 0.96},
    {"body", Quality::kBalanced, 0.84, 0.87, 0.80},
    {"large", Quality::kAccurate, 0.95, 0.89, 0.97},
    {"third", Quality::kAccurate, 0.95, 0.89, 0.97},
    {"eighth", Quality::kAccurate, 0.93, 0.95, 0.95},
    {"two", Quality::kAccurate, 0.97, 0.92, 0.96},
    {"body", Quality::kAccurate, 0.87, 0.90, 0.79},
};

// Highest mean mask level allowed in each ghost box of a photo (in the order
// of LoadGhostPhotos' boxes): balanced, accurate. Accurate's body model
// cuts the ball and the grass at the footballer's feet.
struct GhostCeilings {
  std::vector<double> balanced, accurate;
};
const std::map<std::string, GhostCeilings> kGhostMeanCeilings = {
    {"astronaut", {{8, 8}, {8, 8}}},
    {"basketball2", {{215, 50}, {20, 8}}},
    {"messi5", {{195, 8, 100}, {16, 8, 24}}},
};

// Highest mean mask level allowed over a whole person-free photo: balanced,
// accurate. Accurate drops the regions where its body model and detector
// find nobody (the coffee cup and the saucer) with their half-sure rims
// (which left coffee at 6.0), unless the picture's edge cuts them (home's
// wall), and keeps a closer look's regions only where a sure first look
// anchors them (with a half-sure anchor the motorcycle came out at 9.6).
struct PersonFreeCeiling {
  double balanced, accurate;
};
const std::map<std::string, PersonFreeCeiling> kPersonFreeMeanCeilings = {
    {"leuvenA", {20, 4}}, {"home", {130, 130}}, {"motorcycle", {12, 4}}, {"coffee", {60, 3}}};

// Noisy still clips at 1280x720: highest share of pixels changing by more
// than 32 levels from frame to frame, both qualities.
struct StillClip {
  const char* photo;
  double changed_ceiling;
};
constexpr StillClip kStillClips[] = {{"messi5.jpg", 0.002}, {"basketball2.png", 0.002}};
constexpr int kStillClipFrames = 8;

const char* Name(Quality quality) {
  return quality == Quality::kBalanced ? "balanced" : "accurate";
}

std::unique_ptr<Segmenter> Make(Quality quality) {
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(quality, &segmenter).message();
  EXPECT_TRUE(segmenter) << error;
  return segmenter;
}

// One fresh segmenter's mask of a picture, at picture size.
Plane Mask(Quality quality, const Picture& picture) {
  const std::unique_ptr<Segmenter> segmenter = Make(quality);
  if (!segmenter) return {};
  std::string error;
  Plane mask = SegmentAtPictureSize(segmenter.get(), picture, &error);
  EXPECT_EQ(mask.width, picture.width) << error;
  return mask;
}

// Share of the mask's pixels at `level` or more.
double ShareAtLeast(const Plane& mask, uint8_t level) {
  const auto count = std::count_if(mask.data.begin(), mask.data.end(),
                                   [level](uint8_t value) { return value >= level; });
  return mask.data.empty() ? 0 : static_cast<double>(count) / static_cast<double>(mask.data.size());
}

TEST(Quality, CompositeGroupsMeetTheirFloors) {
  const std::vector<QualityScene> scenes = QualityScenes(kWidth, kHeight);
  ASSERT_EQ(scenes.size(), 14u) << "whole-body truth missing from " TEST_DATA_DIR;
  // Accurate looks closer than balanced: on no composite may it do worse,
  // but by the shortfall known where it does.
  constexpr double kAccurateSlack = 0.005;
  const std::map<std::string, double> kAccurateShortfall = {
      // The footballer's body model calls the man standing in his box
      // background, so accurate's cap to that body removes him; balanced
      // keeps what the selfie model sees of him (0.912 against 0.904).
      {"body_building_4", 0.03}};
  std::map<std::string, double> balanced_iou;
  for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
    struct Sums {
      int pictures = 0, people = 0;
      double iou = 0, boundary = 0, legs = 0;
    };
    std::map<std::string, Sums> groups;
    for (const QualityScene& scene : scenes) {
      const Plane mask = Mask(quality, scene.composite.picture);
      ASSERT_EQ(mask.width, kWidth);
      Sums& sums = groups[scene.group];
      ++sums.pictures;
      const double iou = IoU(mask, scene.composite.truth);
      sums.iou += iou;
      if (quality == Quality::kBalanced) {
        balanced_iou[scene.name] = iou;
      } else {
        std::printf("%-22s IoU balanced %.3f accurate %.3f\n", scene.name.c_str(),
                    balanced_iou[scene.name], iou);
        const auto known = kAccurateShortfall.find(scene.name);
        const double shortfall = known == kAccurateShortfall.end() ? 0 : known->second;
        EXPECT_GE(iou, balanced_iou[scene.name] - kAccurateSlack - shortfall) << scene.name;
      }
      sums.boundary += BoundaryFAt(mask, scene.composite.truth, 0.005);
      for (const Box& box : scene.people) {
        ++sums.people;
        sums.legs += LegRecall(mask, scene.composite.truth, box);
      }
    }
    for (const GroupFloor& floor : kGroupFloors) {
      if (floor.quality != quality) continue;
      ASSERT_TRUE(groups.contains(floor.group)) << floor.group;
      const Sums& sums = groups[floor.group];
      const double iou = sums.iou / sums.pictures, boundary = sums.boundary / sums.pictures;
      const double legs = sums.legs / sums.people;
      std::printf("%-8s %-7s IoU %.3f  boundary F %.3f  legs %.3f\n", Name(quality), floor.group,
                  iou, boundary, legs);
      EXPECT_GE(iou, floor.iou) << Name(quality) << " " << floor.group;
      EXPECT_GE(boundary, floor.boundary) << Name(quality) << " " << floor.group;
      EXPECT_GE(legs, floor.legs) << Name(quality) << " " << floor.group;
    }
  }
}

TEST(Quality, GhostRegionsAndPersonFreePhotosStayLow) {
  for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
    for (const GhostPhoto& photo : LoadGhostPhotos()) {
      ASSERT_GT(photo.picture.width, 0) << photo.name;
      const Plane mask = Mask(quality, photo.picture);
      ASSERT_EQ(mask.width, photo.picture.width);
      const GhostCeilings& both = kGhostMeanCeilings.at(photo.name);
      const std::vector<double>& ceilings =
          quality == Quality::kBalanced ? both.balanced : both.accurate;
      ASSERT_EQ(ceilings.size(), photo.ghosts.size()) << photo.name;
      for (size_t i = 0; i < photo.ghosts.size(); ++i) {
        const Level level = MaskLevel(mask, photo.ghosts[i]);
        std::printf("%-8s %-11s ghost %zu: max %3d mean %5.1f\n", Name(quality), photo.name.c_str(),
                    i, level.max, level.mean);
        EXPECT_LE(level.mean, ceilings[i]) << Name(quality) << " " << photo.name << " ghost " << i;
      }
    }
    for (const GhostPhoto& photo : LoadPersonFreePhotos()) {
      ASSERT_GT(photo.picture.width, 0) << photo.name;
      const Plane mask = Mask(quality, photo.picture);
      ASSERT_EQ(mask.width, photo.picture.width);
      const Level level = MaskLevel(mask, photo.ghosts[0]);
      std::printf("%-8s %-11s person-free: mean %5.1f\n", Name(quality), photo.name.c_str(),
                  level.mean);
      const PersonFreeCeiling& ceiling = kPersonFreeMeanCeilings.at(photo.name);
      EXPECT_LE(level.mean,
                quality == Quality::kBalanced ? ceiling.balanced : ceiling.accurate)
          << Name(quality) << " " << photo.name;
    }
  }
}

// Person-free photos of many kinds, each at its own size, on a sequence's
// first picture: the share of the mask at 128 or more, both levels. The
// selfie model alone called a ladybird 99% person, a cat 92%, coins 78%.
constexpr double kPersonFreeShareCeiling = 0.005;

TEST(Quality, PersonFreeGalleryShowsNobody) {
  const std::vector<std::string> paths = PersonFreeGallery();
  ASSERT_GE(paths.size(), 20u);
  for (const std::string& path : paths) {
    const Picture photo = LoadPicture(path);
    ASSERT_GT(photo.width, 0) << path;
    for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
      const Plane mask = Mask(quality, photo);
      ASSERT_EQ(mask.width, photo.width) << path;
      const double share = ShareAtLeast(mask, 128);
      std::printf("%-8s %-40s %4dx%-4d person-free: %.2f%% >= 128\n", Name(quality),
                  path.c_str(), photo.width, photo.height, 100 * share);
      EXPECT_LE(share, kPersonFreeShareCeiling) << Name(quality) << " " << path;
    }
  }
}

// The street scene (vtest.avi, 8 frames, 50 people boxed by hand), each frame
// on a fresh segmenter: the people found whole at least (balanced 75%,
// accurate 90%), no person whom balanced finds whole missing from accurate's
// mask, and the mask outside every person's box at most kStreetFalseCeiling
// of a frame.
constexpr int kStreetWholeFloor[] = {38, 45};
constexpr double kStreetFalseCeiling = 0.01;

TEST(Quality, StreetScenePeopleFoundWhole) {
  std::string error;
  const std::vector<StreetFrame> frames = LoadStreetFrames(&error);
  ASSERT_FALSE(frames.empty()) << error;
  int whole[2] = {0, 0};
  for (const StreetFrame& frame : frames) {
    std::vector<Box> boxes;
    for (const StreetPerson& person : frame.people) boxes.push_back(person.box);
    Plane masks[2];
    for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
      const int level = quality == Quality::kBalanced ? 0 : 1;
      masks[level] = Mask(quality, frame.picture);
      ASSERT_EQ(masks[level].width, frame.picture.width);
      EXPECT_LE(FalseArea(masks[level], boxes), kStreetFalseCeiling)
          << Name(quality) << " frame " << frame.number;
    }
    for (const Box& box : boxes) {
      const bool found[2] = {FoundWhole(masks[0], box), FoundWhole(masks[1], box)};
      whole[0] += found[0];
      whole[1] += found[1];
      EXPECT_TRUE(FoundSome(masks[1], box) || !found[0])
          << "accurate misses a person balanced finds whole: frame " << frame.number << " box "
          << box.x << "," << box.y;
    }
  }
  std::printf("street scene: people found whole: balanced %d, accurate %d\n", whole[0], whole[1]);
  EXPECT_GE(whole[0], kStreetWholeFloor[0]);
  EXPECT_GE(whole[1], kStreetWholeFloor[1]);
}

// Large people cut by the picture's edge (the camera's photographer, the man
// on the right of basketball1), at the photo's size: accurate no worse than
// balanced.
constexpr double kEdgeCutSlack = 0.01;

TEST(Quality, EdgeCutPeopleNoWorseInAccurate) {
  std::string error;
  const std::vector<EdgePerson> people = EdgeCutPeople(&error);
  ASSERT_EQ(people.size(), 2u) << error;
  for (const EdgePerson& person : people) {
    const double balanced = IoU(Mask(Quality::kBalanced, person.photo), person.truth);
    const double accurate = IoU(Mask(Quality::kAccurate, person.photo), person.truth);
    std::printf("%-20s IoU balanced %.3f accurate %.3f\n", person.name.c_str(), balanced,
                accurate);
    EXPECT_GE(accurate, balanced - kEdgeCutSlack) << person.name;
  }
}

TEST(Quality, NoisyStillClipsHoldStill) {
  for (const StillClip& clip : kStillClips) {
    const Picture still =
        Resize(LoadPicture(std::string(TEST_PHOTO_DIR "/") + clip.photo), 1280, 720);
    ASSERT_GT(still.width, 0) << clip.photo;
    for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
      const std::unique_ptr<Segmenter> segmenter = Make(quality);
      ASSERT_TRUE(segmenter);
      std::vector<Plane> masks;
      // Two frames to settle, then the measured ones.
      for (int f = 0; f < 2 + kStillClipFrames; ++f) {
        std::string error;
        Plane mask = SegmentAtPictureSize(
            segmenter.get(), AddSensorNoise(still, 10, static_cast<uint32_t>(f)), &error);
        ASSERT_EQ(mask.width, still.width) << error;
        if (f >= 2) masks.push_back(std::move(mask));
      }
      const Flicker flicker = MeasureFlicker(masks);
      std::printf("%-8s %-15s still clip: changed %.3f%%  far from the outline %.1f%%\n",
                  Name(quality), clip.photo, 100 * flicker.changed, 100 * flicker.far);
      EXPECT_LE(flicker.changed, clip.changed_ceiling) << Name(quality) << " " << clip.photo;
    }
  }
}

// The measures themselves, on hand-made planes where the answer is known.
TEST(QualityMeasures, LegRecallFlickerAndLevelsOnKnownPlanes) {
  Plane truth{10, 10, std::vector<uint8_t>(100, 0)};
  for (int y = 0; y < 10; ++y) truth.data[static_cast<size_t>(y) * 10 + 4] = 255;  // a 1x10 person
  Plane mask = truth;
  for (int y = 6; y < 10; ++y) mask.data[static_cast<size_t>(y) * 10 + 4] = 0;  // legs lost
  const Box box{4, 0, 1, 10};
  EXPECT_DOUBLE_EQ(LegRecall(truth, truth, box), 1.0);
  EXPECT_DOUBLE_EQ(LegRecall(mask, truth, box), 0.0);
  mask.data[9 * 10 + 4] = 200;
  EXPECT_DOUBLE_EQ(LegRecall(mask, truth, box), 0.25);

  const Level level = MaskLevel(truth, Box{3, 0, 2, 10});
  EXPECT_EQ(level.max, 255);
  EXPECT_DOUBLE_EQ(level.mean, 127.5);
  EXPECT_EQ(MaskLevel(truth, Box{8, 8, 5, 5}).max, 0);  // clipped to the plane

  // A pixel far from the person blinking every frame, one on its edge once.
  Plane far = Plane{40, 40, std::vector<uint8_t>(1600, 0)};
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 10; ++x) far.data[static_cast<size_t>(y) * 40 + x] = 255;
  }
  std::vector<Plane> masks(4, far);
  masks[1].data[39 * 40 + 39] = 255;
  masks[3].data[39 * 40 + 39] = 255;
  masks[2].data[5 * 40 + 10] = 255;
  const Flicker flicker = MeasureFlicker(masks);
  EXPECT_DOUBLE_EQ(flicker.changed, 5.0 / (3 * 1600));
  EXPECT_DOUBLE_EQ(flicker.far, 3.0 / 5);
}

}  // namespace
}  // namespace orvane::engine::test
