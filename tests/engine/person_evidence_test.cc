// The evidence of people on small synthetic selfie maps, with scripted looks.
#include "orvane/engine/pipeline/person_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::engine {
namespace {

// A 64x64 map over a 640x640 picture: a cell is 10 pixels.
constexpr int kSide = 64;
constexpr int kPicture = 640;

struct Patch {
  int x0, y0, x1, y1;  // cells, [x0, x1) x [y0, y1)
  float value;
};

std::vector<float> MapOf(const std::vector<Patch>& patches) {
  std::vector<float> map(kSide * kSide, 0.0f);
  for (const Patch& p : patches) {
    for (int y = p.y0; y < p.y1; ++y) {
      for (int x = p.x0; x < p.x1; ++x) map[y * kSide + x] = p.value;
    }
  }
  return map;
}

float At(const std::vector<float>& map, int x, int y) { return map[y * kSide + x]; }

// Runs one picture: a person wherever person_at(x) holds for a region's
// centre x (pixels); counts the sweeps and looks asked for.
struct Judge {
  PersonEvidence evidence;
  int sweeps = 0, looks = 0;
  bool (*person_at)(float) = [](float) { return false; };
  bool sweep_finds = false;
  bool swept = false;  // the sweep has run on the picture already
  bool busy = false;   // another costly model has run on the picture

  void Picture(int64_t picture, std::vector<float>* map) {
    evidence.Find(map->data());
    std::string error;
    ASSERT_TRUE(evidence.Check(
        picture, map->data(), swept, busy, [](float, float) { return false; },
        [&](const RegionBox& region, bool* person, std::string*) {
          ++sweeps;
          *person = sweep_finds && person_at(region.center_x);
          return true;
        },
        [&](const RegionBox& region, bool* person, std::string*) {
          ++looks;
          *person = person_at(region.center_x);
          return true;
        },
        &error));
  }
};

// A person on the left (cells 5..15), a thing on the right (40..55), each
// with a half-sure rim one cell wide.
std::vector<float> PersonAndThing() {
  return MapOf({{4, 9, 17, 51, 0.3f},
                {5, 10, 16, 50, 0.95f},
                {39, 19, 57, 41, 0.3f},
                {40, 20, 56, 40, 0.9f}});
}

bool LeftHalf(float x) { return x < 0.5f * kPicture; }

TEST(PersonEvidence, RegionWithoutEvidenceGoesWithItsRimFromTheFirstPicture) {
  Judge judge;
  judge.evidence.Reset(kPicture, kPicture, kSide, kSide);
  judge.person_at = LeftHalf;
  std::vector<float> map = PersonAndThing();
  judge.Picture(1, &map);
  EXPECT_EQ(judge.looks, 2);
  EXPECT_FLOAT_EQ(At(map, 10, 30), 0.95f);  // the person
  EXPECT_FLOAT_EQ(At(map, 4, 30), 0.3f);    // and their rim stay
  EXPECT_EQ(At(map, 48, 30), 0.0f);         // the thing
  EXPECT_EQ(At(map, 39, 30), 0.0f);         // and its rim go
  EXPECT_TRUE(judge.evidence.KeptAt(100, 300));
  EXPECT_TRUE(judge.evidence.GoneAt(480, 300));
}

TEST(PersonEvidence, KeptPersonContinuesAndVerdictsHoldWithoutNewLooks) {
  Judge judge;
  judge.evidence.Reset(kPicture, kPicture, kSide, kSide);
  judge.person_at = LeftHalf;
  std::vector<float> map = PersonAndThing();
  judge.Picture(1, &map);
  // The person walks right by two cells a picture, far past where they were
  // looked at, and continues; the thing shifts a little, and its verdict holds.
  for (int64_t picture = 2; picture < 10; ++picture) {
    const int x = 5 + 2 * static_cast<int>(picture - 1);
    map = MapOf({{x - 1, 9, x + 12, 51, 0.3f},
                 {x, 10, x + 11, 50, 0.95f},
                 {41, 19, 59, 41, 0.3f},
                 {42, 20, 58, 40, 0.9f}});
    judge.Picture(picture, &map);
    EXPECT_FLOAT_EQ(At(map, x + 5, 30), 0.95f) << picture;
    EXPECT_EQ(At(map, 50, 30), 0.0f) << picture;
  }
  EXPECT_EQ(judge.looks, 2);
  EXPECT_EQ(judge.sweeps, 2);
}

// A thing that stays where it is: when its verdict of nobody runs out, it
// waits for a picture on which the sweep runs anyway, the sweep alone renews
// it, and it stays gone.
TEST(PersonEvidence, AThingsVerdictRunsOutIntoTheNextSweep) {
  Judge judge;
  judge.evidence.Reset(kPicture, kPicture, kSide, kSide);
  const std::vector<float> thing = MapOf({{39, 19, 57, 41, 0.3f}, {40, 20, 56, 40, 0.9f}});
  const int64_t ran_out = 1 + PersonEvidence::kVerdictPictures;
  for (int64_t picture = 1; picture <= ran_out + 10; ++picture) {
    judge.swept = picture == ran_out + 5;
    std::vector<float> map = thing;
    judge.Picture(picture, &map);
    EXPECT_EQ(At(map, 50, 30), 0.0f) << picture;
  }
  EXPECT_EQ(judge.looks, 1);
  EXPECT_EQ(judge.sweeps, 2);
}

TEST(PersonEvidence, SweepAnswersBeforeLooksAndLaterPicturesSpendOneCostlyStepAtMost) {
  Judge judge;
  judge.evidence.Reset(kPicture, kPicture, kSide, kSide);
  judge.person_at = LeftHalf;
  judge.sweep_finds = true;
  std::vector<float> map = PersonAndThing();
  judge.Picture(1, &map);
  EXPECT_EQ(judge.sweeps, 2);
  EXPECT_EQ(judge.looks, 1);  // the thing only: the sweep found the person
  // Three new things on later pictures, each a costly step at most: the
  // sweep (which finds nobody), then one look a picture without sweeping
  // again while the sweep is held, the largest first; none while the
  // picture is busy. The others go until their turn.
  judge.sweep_finds = false;
  const std::vector<float> things = MapOf({{7, 10, 18, 50, 0.95f},
                                           {30, 2, 40, 8, 0.9f},
                                           {30, 10, 45, 18, 0.9f},
                                           {50, 50, 60, 60, 0.9f}});
  const struct {
    bool busy;
    int sweeps, looks;
  } pictures[] = {{true, 0, 0}, {false, 3, 0}, {true, 0, 0},
                   {false, 0, 1}, {false, 2, 0}, {false, 0, 1}};
  for (int64_t picture = 2; const auto& expected : pictures) {
    SCOPED_TRACE(picture);
    judge.busy = expected.busy;
    judge.sweeps = judge.looks = 0;
    std::vector<float> later = things;
    judge.Picture(picture++, &later);
    EXPECT_EQ(judge.sweeps, expected.sweeps);
    EXPECT_EQ(judge.looks, expected.looks);
    EXPECT_FLOAT_EQ(At(later, 10, 30), 0.95f);
    EXPECT_EQ(At(later, 35, 14), 0.0f);
    EXPECT_EQ(At(later, 35, 5), 0.0f);
    EXPECT_EQ(At(later, 55, 55), 0.0f);
  }
}

TEST(PersonEvidence, SmallPartsStayBesideAKeptPersonAndAreLeftAloneElsewhere) {
  Judge judge;
  judge.evidence.Reset(kPicture, kPicture, kSide, kSide);
  judge.person_at = LeftHalf;
  // A person, a hand apart from them, and a speck far off: the two small
  // regions are under the size that is looked at.
  std::vector<float> map =
      MapOf({{5, 10, 16, 50, 0.95f}, {17, 30, 18, 33, 0.9f}, {55, 5, 56, 8, 0.8f}});
  judge.Picture(1, &map);
  EXPECT_EQ(judge.looks, 1);
  EXPECT_FLOAT_EQ(At(map, 17, 31), 0.9f);
  EXPECT_TRUE(judge.evidence.KeptAt(175, 315));
  EXPECT_FLOAT_EQ(At(map, 55, 6), 0.8f);
  EXPECT_FALSE(judge.evidence.KeptAt(565, 65));
  EXPECT_FALSE(judge.evidence.GoneAt(565, 65));
}

}  // namespace
}  // namespace orvane::engine
