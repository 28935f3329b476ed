#include "orvane/engine/pipeline/body_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/runtime/network.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace orvane::engine::test {
namespace {

// An empty first-look map: the tracker finds people with its detector and
// its selfie looks at the detector's views alone.
constexpr int kMapSide = 64;

// How many followed people have their nose inside `box`.
int FollowedIn(const BodyTracker& tracker, const Box& box) {
  int count = 0;
  for (int i = 0; i < tracker.people(); ++i) {
    const BodyLandmark& nose = tracker.person(i)->landmarks[0];
    count += nose.x >= static_cast<float>(box.x) &&
             nose.x < static_cast<float>(box.x + box.width) &&
             nose.y >= static_cast<float>(box.y) && nose.y < static_cast<float>(box.y + box.height);
  }
  return count;
}

// The largest share of `box` that the box of one followed person holds.
double HeldShare(const BodyTracker& tracker, const Box& box) {
  double best = 0;
  for (int i = 0; i < tracker.people(); ++i) {
    const PersonBox& held = tracker.person(i)->box;
    const double w = std::min<double>(box.x + box.width, held.left() + held.side) -
                     std::max<double>(box.x, held.left());
    const double h = std::min<double>(box.y + box.height, held.top() + held.side) -
                     std::max<double>(box.y, held.top());
    if (w > 0 && h > 0) best = std::max(best, w * h / (static_cast<double>(box.width) * box.height));
  }
  return best;
}

struct FollowCase {
  const char* scene;
  int width, height;
  int noise;  // sensor noise of the pictures, in levels
};

void PrintTo(const FollowCase& c, std::ostream* os) {
  *os << c.scene << "_" << c.width << "x" << c.height << "_noise" << c.noise;
}

class StillComposite : public ::testing::TestWithParam<FollowCase> {};

// Every person of the composite is followed, once, in a box that holds
// them, on a sequence's first picture and on the pictures after it.
// - On the first: a second track on a person (the detector framing only
//   their head and shoulders, or a box of another size) took the slot of the
//   third person, the man in black, until it was dropped pictures later.
// - Later: with two people in view the lite model looks at them, and it
//   lost the man in black beside the woman in red (presence 0.17 where the
//   full model gave 1.00); he was not found again.
// - Of two tracks on the kicking footballer (in the noisy case), equally sure,
//   the one in the smaller box stayed, and his outstretched leg was cut.
// - The man in grey by the motorcycle, his face in shadow, is found by no
//   view of the detector's, only by the selfie model's closer look.
TEST_P(StillComposite, FollowsEachPersonOnce) {
  constexpr int kPictures = 4;
  const FollowCase& c = GetParam();
  const std::vector<QualityScene> scenes = QualityScenes(c.width, c.height);
  const auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const QualityScene& s) {
    return s.name == c.scene;
  });
  ASSERT_NE(scene, scenes.end()) << c.scene;
  std::vector<float> map(static_cast<size_t>(kMapSide) * kMapSide, 0.0f);
  std::unique_ptr<Network> selfie;
  const Status status = Network::Create(SquareModel(), &selfie);
  ASSERT_TRUE(status.ok()) << status.message();
  BodyTracker tracker;
  tracker.set_selfie(selfie.get());
  std::string error;
  for (int t = 0; t < kPictures; ++t) {
    const Picture picture =
        c.noise > 0 ? AddSensorNoise(scene->composite.picture, c.noise, static_cast<uint32_t>(t))
                    : scene->composite.picture;
    ASSERT_TRUE(tracker.Follow(picture.bgra.data(), picture.stride, picture.width,
                               picture.height, map.data(), kMapSide, kMapSide, &error))
        << error;
    EXPECT_EQ(tracker.people(), static_cast<int>(scene->people.size())) << "picture " << t;
    for (const Box& person : scene->people) {
      EXPECT_GE(FollowedIn(tracker, person), 1)
          << "picture " << t << ": person at " << person.x << "," << person.y << " ("
          << person.width << "x" << person.height << ")";
      EXPECT_GE(HeldShare(tracker, person), 0.9)
          << "picture " << t << ": person at " << person.x << "," << person.y << " ("
          << person.width << "x" << person.height << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Composites, StillComposite,
                         ::testing::Values(FollowCase{"body_building_4", 1920, 1080, 0},
                                           FollowCase{"body_building_4", 1920, 1080, 3},
                                           FollowCase{"body_rocket_5", 1280, 720, 0},
                                           FollowCase{"body_rocket_5", 1080, 1920, 0},
                                           FollowCase{"body_garage_3", 640, 480, 0}));

// A person who walks away from where the detector first found them does not
// hide the next person found there: the walker's first detector box stops
// counting as "already followed" once the walker has left it.
TEST(Sequence, FollowsSomeoneNewWhereAnotherWasFirstFound) {
  constexpr int kWidth = 1280, kHeight = 720, kTall = 420, kTop = 200;
  constexpr int kStep = 30, kWalk = 20, kAfter = 120;
  const std::vector<Person> people = LoadWholeBodies();
  const std::vector<GhostPhoto> backgrounds = LoadPersonFreePhotos();
  ASSERT_FALSE(people.empty()) << "whole-body truth missing from " TEST_DATA_DIR;
  ASSERT_FALSE(backgrounds.empty());
  const Cutout& walker = people.front().cutout;
  // The selfie map shows the newcomer, so that the detector is due sooner.
  std::vector<float> map(static_cast<size_t>(kMapSide) * kMapSide, 0.0f);
  BodyTracker tracker;
  std::string error;
  Box newcomer;
  for (int t = 0; t < kWalk + kAfter; ++t) {
    Composite scene = StartComposite(backgrounds.front().picture, kWidth, kHeight);
    const Box walking = PasteFeathered(walker, 40 + kStep * std::min(t, kWalk), kTop, kTall,
                                       false, 1, &scene);
    if (t >= kWalk) newcomer = PasteFeathered(walker, 40, kTop, kTall, false, 1, &scene);
    if (t == kWalk) {
      for (int v = 0; v < kMapSide; ++v) {
        for (int u = 0; u < kMapSide; ++u) {
          const int x = u * kWidth / kMapSide, y = v * kHeight / kMapSide;
          map[static_cast<size_t>(v) * kMapSide + u] =
              x >= newcomer.x && x < newcomer.x + newcomer.width && y >= newcomer.y &&
                      y < newcomer.y + newcomer.height
                  ? 1.0f
                  : 0.0f;
        }
      }
    }
    const Picture& picture = scene.picture;
    ASSERT_TRUE(tracker.Follow(picture.bgra.data(), picture.stride, picture.width,
                               picture.height, map.data(), kMapSide, kMapSide, &error))
        << error;
    if (t == kWalk - 1) {
      ASSERT_EQ(FollowedIn(tracker, walking), 1) << "the walker is lost on the way";
    }
  }
  EXPECT_EQ(FollowedIn(tracker, newcomer), 1);
  EXPECT_EQ(tracker.people(), 2);
}

// A selfie map (kMapSide a side, over a width x height picture) that shows
// the person's box, grown by a fifth of its width and a tenth of its height
// each side, as a person and nothing else.
std::vector<float> MapShowing(const Box& person, int width, int height) {
  std::vector<float> map(static_cast<size_t>(kMapSide) * kMapSide, 0.0f);
  const int dx = person.width / 5, dy = person.height / 10;
  for (int v = 0; v < kMapSide; ++v) {
    for (int u = 0; u < kMapSide; ++u) {
      const int x = u * width / kMapSide, y = v * height / kMapSide;
      const bool inside = x >= person.x - dx && x < person.x + person.width + dx &&
                          y >= person.y - dy && y < person.y + person.height + dy;
      map[static_cast<size_t>(v) * kMapSide + u] = inside ? 1.0f : 0.0f;
    }
  }
  return map;
}

struct ShownCase {
  const char* name;
  float looks_per_picture;
  bool map_shows;  // the selfie map shows the person's box, else nobody
  int bodies;      // whole bodies in view at the end
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class SelfieShows : public ::testing::TestWithParam<ShownCase> {};

// At a share of one look a picture, a whole body that the selfie map already
// shows adds nothing to the mask: it is left out, and looked at seldom.
// Where the map misses the person, or at two looks a picture, it stays.
TEST_P(SelfieShows, LeavesABodyToTheMapOnlyAtAShareOfOneLook) {
  constexpr int kWidth = 1280, kHeight = 720, kTall = 420, kTop = 200, kPictures = 60;
  const std::vector<Person> people = LoadWholeBodies();
  const std::vector<GhostPhoto> backgrounds = LoadPersonFreePhotos();
  ASSERT_FALSE(people.empty()) << "whole-body truth missing from " TEST_DATA_DIR;
  ASSERT_FALSE(backgrounds.empty());
  Composite scene = StartComposite(backgrounds.front().picture, kWidth, kHeight);
  const Box person = PasteFeathered(people.front().cutout, 500, kTop, kTall, false, 1, &scene);
  const std::vector<float> map =
      GetParam().map_shows ? MapShowing(person, kWidth, kHeight)
                           : std::vector<float>(static_cast<size_t>(kMapSide) * kMapSide, 0.0f);
  BodyTracker tracker;
  tracker.set_looks_per_picture(GetParam().looks_per_picture);
  std::string error;
  std::array<BodyInView, BodyTracker::kMaxPeople> bodies;
  for (int t = 0; t < kPictures; ++t) {
    std::vector<float> selfie = map;  // Follow clears regions without evidence
    const Picture& picture = scene.picture;
    ASSERT_TRUE(tracker.Follow(picture.bgra.data(), picture.stride, picture.width,
                               picture.height, selfie.data(), kMapSide, kMapSide, &error))
        << error;
  }
  ASSERT_EQ(FollowedIn(tracker, person), 1);
  EXPECT_EQ(tracker.BodiesInView(&bodies), GetParam().bodies);
}

// A body left to the selfie map is looked at again as soon as the map no
// longer shows it where it was: a person who walks out is let go within a
// few pictures, not at the next slow look.
TEST(SelfieShows, ABodyLeftToTheMapIsLetGoSoonAfterItLeaves) {
  constexpr int kWidth = 1280, kHeight = 720, kTall = 420, kTop = 200, kPictures = 60;
  constexpr int kLetGoWithin = 8;  // a look every third picture, and a margin
  const std::vector<Person> people = LoadWholeBodies();
  const std::vector<GhostPhoto> backgrounds = LoadPersonFreePhotos();
  ASSERT_FALSE(people.empty()) << "whole-body truth missing from " TEST_DATA_DIR;
  ASSERT_FALSE(backgrounds.empty());
  const Composite empty = StartComposite(backgrounds.front().picture, kWidth, kHeight);
  Composite scene = empty;
  const Box person = PasteFeathered(people.front().cutout, 500, kTop, kTall, false, 1, &scene);
  const std::vector<float> map = MapShowing(person, kWidth, kHeight);
  const std::vector<float> nobody(map.size(), 0.0f);
  BodyTracker tracker;
  tracker.set_looks_per_picture(0.34f);
  std::string error;
  std::array<BodyInView, BodyTracker::kMaxPeople> bodies;
  int left_for = 0;
  for (int t = 0; t < kPictures + kLetGoWithin; ++t) {
    const bool there = t < kPictures;
    if (!there && tracker.people() == 0) break;
    std::vector<float> selfie = there ? map : nobody;  // Follow clears regions without evidence
    const Picture& picture = there ? scene.picture : empty.picture;
    ASSERT_TRUE(tracker.Follow(picture.bgra.data(), picture.stride, picture.width,
                               picture.height, selfie.data(), kMapSide, kMapSide, &error))
        << error;
    if (t == kPictures - 1) {
      ASSERT_EQ(FollowedIn(tracker, person), 1);
      ASSERT_EQ(tracker.BodiesInView(&bodies), 0) << "the body is not left to the map";
    }
    left_for += there ? 0 : 1;
  }
  EXPECT_EQ(tracker.people(), 0) << "still followed " << left_for << " pictures after leaving";
}

INSTANTIATE_TEST_SUITE_P(Cadences, SelfieShows,
                         ::testing::Values(ShownCase{"shown_at_a_third", 0.34f, true, 0},
                                           ShownCase{"missed_at_a_third", 0.34f, false, 1},
                                           ShownCase{"shown_at_two", 2.0f, true, 1}));

struct HeadCase {
  const char* name;
  int step;  // pixels the person moves each picture
  int least_looks, most_looks;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class MissedHead : public ::testing::TestWithParam<HeadCase> {};

// A head and shoulders the selfie map shows too little of is shown as the
// body model's body. While the person sits still (a video call, under
// sensor noise) the body is kept and looked at again only now and then;
// while they move it is looked at again at the cadence once it has moved a
// silhouette cell (a look every fifth to eighth picture here).
TEST_P(MissedHead, IsLookedAtAtTheCadenceOnlyWhileItMoves) {
  constexpr int kWidth = 1280, kHeight = 720, kTall = kHeight / 3, kPictures = 60;
  const Cutout astronaut = LoadAstronaut();
  const std::vector<GhostPhoto> backgrounds = LoadPersonFreePhotos();
  ASSERT_GT(astronaut.picture.height, 0);
  ASSERT_FALSE(backgrounds.empty());
  const int wide = astronaut.picture.width * kTall / astronaut.picture.height;
  BodyTracker tracker;
  tracker.set_looks_per_picture(0.34f);
  tracker.set_show_missed_heads(true);
  std::string error;
  // Sensor noise: four planes of it, cycled, added to each picture.
  std::array<Picture, 4> noise;
  for (size_t i = 0; i < noise.size(); ++i) {
    Picture grey{kWidth, kHeight, 4 * kWidth, std::vector<uint8_t>(4 * kWidth * kHeight, 128)};
    noise[i] = AddNoise(grey, 3, static_cast<uint32_t>(i));
  }
  for (int t = 0; t < kPictures; ++t) {
    const int x = 400 + GetParam().step * t;
    Composite scene = StartComposite(backgrounds.front().picture, kWidth, kHeight);
    Paste(astronaut, x, kHeight - kTall, kTall, false, &scene);
    // The map shows the head alone.
    std::vector<float> selfie =
        MapShowing(Box{x, kHeight - kTall, wide, kTall / 3}, kWidth, kHeight);
    Picture& picture = scene.picture;
    const Picture& grain = noise[static_cast<size_t>(t) % noise.size()];
    for (size_t i = 0; i < picture.bgra.size(); ++i) {
      const int level = picture.bgra[i] + grain.bgra[i] - 128;
      picture.bgra[i] = static_cast<uint8_t>(std::clamp(level, 0, 255));
    }
    ASSERT_TRUE(tracker.Follow(picture.bgra.data(), picture.stride, picture.width,
                               picture.height, selfie.data(), kMapSide, kMapSide, &error))
        << error;
  }
  std::array<BodyInView, BodyTracker::kMaxPeople> bodies;
  const int whole = tracker.BodiesInView(&bodies);
  ASSERT_EQ(whole, 0) << "a whole body is shown";
  ASSERT_EQ(tracker.HeadsTheMapMisses(&bodies, whole), 1) << "the head's body is not shown";
  EXPECT_GE(tracker.looks_again(), GetParam().least_looks);
  EXPECT_LE(tracker.looks_again(), GetParam().most_looks);
}

INSTANTIATE_TEST_SUITE_P(Paces, MissedHead,
                         ::testing::Values(HeadCase{"sitting_still", 0, 0, 4},
                                           HeadCase{"moving_right", 3, 6, 60},
                                           HeadCase{"moving_left", -4, 6, 60}));

}  // namespace
}  // namespace orvane::engine::test
