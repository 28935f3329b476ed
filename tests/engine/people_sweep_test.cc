// The people sweep's candidates and schedule, on scripted keypoint people.
#include "orvane/engine/pipeline/people_sweep.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::engine {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

// A person standing in the box (x0, y0) to (x1, y1), scoring `score`, with
// knees and ankles in view unless `legs` is false.
KeypointPerson Standing(float x0, float y0, float x1, float y1, float score, bool legs = true) {
  KeypointPerson person;
  person.score = score;
  person.x0 = x0, person.y0 = y0, person.x1 = x1, person.y1 = y1;
  for (int k = 13; k < kPersonKeypoints; ++k) {
    person.keypoints[static_cast<size_t>(k)] = {(x0 + x1) / 2, y1 - 10, legs ? 0.6f : 0.1f};
  }
  return person;
}

const PeopleSweep::Followed kNobody = [](float, float, float, float) { return false; };

// The candidates left, best first: the centre of each one's box and whether it is sure.
struct Taken {
  float x;
  bool sure;
};
std::vector<Taken> TakeAll(PeopleSweep* sweep, int64_t picture,
                           const PeopleSweep::Followed& followed = kNobody) {
  std::vector<Taken> taken;
  PersonBox box;
  bool sure = false;
  float score = 0;
  while (sweep->Next(picture, followed, &box, &score, &sure)) taken.push_back({box.center_x, sure});
  return taken;
}

// One person seen in two overlapping views is one candidate, the better
// scoring, each marked sure by its own view's score; people without legs in
// view, or with a followed person's hips in their box, are none.
TEST(PeopleSweep, ViewsMergeIntoOneListBestFirst) {
  PeopleSweep sweep;
  sweep.Reset(kWidth, kHeight, 5);
  sweep.Begin(1);
  const std::vector<KeypointPerson> whole = {
      Standing(100, 100, 140, 200, 0.25f), Standing(300, 100, 340, 200, 0.22f),
      Standing(500, 100, 540, 200, 0.5f, false), Standing(650, 100, 690, 200, 0.4f)};
  const PeopleSweep::Followed hips_at_670 = [](float x0, float, float x1, float) {
    return x0 <= 670 && 670 <= x1;
  };
  sweep.Take(whole, 0.2f, hips_at_670);
  // The first person again, in a tile, larger and surer but under the tile's sure score.
  const std::vector<KeypointPerson> tile = {Standing(98, 98, 144, 204, 0.28f)};
  sweep.Take(tile, 0.3f, hips_at_670);
  const std::vector<Taken> taken = TakeAll(&sweep, 1);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_NEAR(taken[0].x, 121, 1);
  EXPECT_FALSE(taken[0].sure);
  EXPECT_NEAR(taken[1].x, 320, 1);
  EXPECT_TRUE(taken[1].sure);
}

// The first picture sweeps every view, later sweeps one view in turn; the
// wait doubles only once a whole round of views has found nobody (the first
// picture's sweep is a round of its own), and a sweep whose candidates were
// not confirmed keeps the wait short.
TEST(PeopleSweep, ViewsTakeTurnsAndTheWaitDoublesAfterAnEmptyRound) {
  const std::vector<KeypointPerson> someone = {Standing(100, 100, 140, 200, 0.3f)};
  const int64_t every = PeopleSweep::kSweepEvery;
  PeopleSweep sweep;
  int first = -1, last = -1;
  // Sweeps picture `picture`, finding `people` there and taking up nobody.
  const auto sweep_at = [&](int64_t picture, const std::vector<KeypointPerson>& people) {
    ASSERT_TRUE(sweep.Due(picture)) << picture;
    sweep.Views(picture, &first, &last);
    sweep.Begin(picture);
    sweep.Take(people, 0.2f, kNobody);
    EXPECT_EQ(TakeAll(&sweep, picture).size(), people.size());
    EXPECT_TRUE(TakeAll(&sweep, picture).empty());
  };

  // Nobody on the first picture, in every view: the next sweep waits twice as long.
  sweep.Reset(kWidth, kHeight, 2);
  sweep_at(1, {});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 2);
  EXPECT_FALSE(sweep.Due(2 * every));
  sweep_at(1 + 2 * every, {});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 1);

  // Someone on the first picture: one view at a time, every kSweepEvery,
  // until both views in a row found nobody.
  sweep.Reset(kWidth, kHeight, 2);
  sweep_at(1, someone);
  sweep_at(1 + every, {});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 1);
  sweep_at(1 + 2 * every, {});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  EXPECT_FALSE(sweep.Due(1 + 4 * every - 1));
  sweep_at(1 + 4 * every, {});
  EXPECT_FALSE(sweep.Due(1 + 8 * every - 1));
  // A candidate that is not taken up brings the wait back.
  sweep_at(1 + 8 * every, someone);
  EXPECT_FALSE(sweep.Due(1 + 9 * every - 1));
  EXPECT_TRUE(sweep.Due(1 + 9 * every));
}

// A followed person let go, or merged into another, calls for a sweep on the
// next picture, and the wait starts short again; not while candidates of
// the last sweep still wait to be taken up.
TEST(PeopleSweep, APersonLostCallsTheNextSweepAtOnce) {
  const std::vector<KeypointPerson> someone = {Standing(100, 100, 140, 200, 0.3f)};
  const int64_t every = PeopleSweep::kSweepEvery;
  PeopleSweep sweep;
  sweep.Reset(kWidth, kHeight, 1);
  // Nobody on the first two sweeps: the wait has doubled.
  for (const int64_t picture : {int64_t{1}, 1 + 2 * every}) {
    ASSERT_TRUE(sweep.Due(picture));
    sweep.Begin(picture);
    EXPECT_TRUE(TakeAll(&sweep, picture).empty());
  }
  const int64_t lost = 1 + 2 * every + 3;
  EXPECT_FALSE(sweep.Due(lost + 1));
  sweep.Hurry(lost);
  EXPECT_TRUE(sweep.Due(lost + 1));
  sweep.Begin(lost + 1);
  EXPECT_TRUE(TakeAll(&sweep, lost + 1).empty());
  // One view, found nobody: the wait doubles from kSweepEvery, not from the
  // doubled one before.
  EXPECT_FALSE(sweep.Due(lost + 2 * every));
  EXPECT_TRUE(sweep.Due(lost + 1 + 2 * every));

  // Candidates waiting: the sweep that found them still has them.
  sweep.Begin(100);
  sweep.Take(someone, 0.2f, kNobody);
  sweep.Hurry(100);
  EXPECT_FALSE(sweep.Due(101));
  EXPECT_EQ(TakeAll(&sweep, 101).size(), 1u);
}

}  // namespace
}  // namespace orvane::engine
