// State carried from picture to picture: the temporal filter and the crop
// that follows the people.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <optional>
#include <random>
#include <vector>

#include "orvane/engine/pipeline/crop_tracker.h"
#include "orvane/engine/pipeline/temporal_filter.h"

namespace orvane::engine {
namespace {

// Mean absolute change between consecutive frames of a sequence of maps.
double Flicker(const std::vector<std::vector<float>>& frames) {
  double sum = 0;
  for (size_t t = 1; t < frames.size(); ++t) {
    for (size_t i = 0; i < frames[t].size(); ++i) sum += std::fabs(frames[t][i] - frames[t - 1][i]);
  }
  return sum / static_cast<double>((frames.size() - 1) * frames[0].size());
}

TEST(TemporalFilter, DampsNoiseOnAStillMapAndPassesLargeChanges) {
  constexpr int kSize = 1000;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-0.04f, 0.04f);
  std::vector<std::vector<float>> raw, smoothed;
  TemporalFilter filter;
  filter.Reset(kSize);
  for (int t = 0; t < 40; ++t) {
    std::vector<float> frame(kSize);
    for (int i = 0; i < kSize; ++i) frame[i] = (i % 2 ? 0.7f : 0.1f) + noise(rng);
    raw.push_back(frame);
    filter.Apply(frame.data());
    smoothed.push_back(frame);
  }
  EXPECT_LT(Flicker(smoothed), 0.5 * Flicker(raw));

  // A person arriving (0.1 -> 0.95) or leaving (0.7 -> 0.05) shows at once.
  std::vector<float> step(kSize);
  for (int i = 0; i < kSize; ++i) step[i] = i % 2 ? 0.05f : 0.95f;
  std::vector<float> out = step;
  filter.Apply(out.data());
  for (int i = 0; i < kSize; ++i) ASSERT_NEAR(out[i], step[i], 0.02f) << i;
}

// Cells whose input moved, and their neighbours, are not still; those near
// a change past the noise are still; the rest are quiet, and the median
// change is the noise. Where still, a swing the doubtful response would
// pass in good part only creeps; where settled, it creeps slower still;
// where not, it passes as before.
TEST(TemporalFilter, StillCellsOnlyCreep) {
  constexpr int kW = 6, kH = 5;
  std::vector<float> before(3 * kW * kH, 0.5f), after = before;
  for (size_t i = 0; i < after.size(); ++i) after[i] += (i % 3 == 0 ? 0.03f : -0.03f);  // noise
  after[3 * (2 * kW + 3) + 1] = 0.9f;  // cell (3, 2) moved in green
  after[3 * (4 * kW + 0)] += 0.04f;  // cell (0, 4) changed past the noise, in red
  std::vector<uint8_t> still(kW * kH), steps(kW * kH);
  std::vector<float> previous = before;
  EXPECT_NEAR(CompareCells(previous.data(), after.data(), kW, kH, 0.08f, 0.05f, still.data(),
                           steps.data()),
              0.03f, 0.001f);
  EXPECT_EQ(previous, after);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool near_move = std::abs(x - 3) <= 1 && std::abs(y - 2) <= 1;
      const bool near_change = x <= 1 && y >= 3;
      EXPECT_EQ(still[static_cast<size_t>(y * kW + x)],
                near_move     ? TemporalFilter::kMoving
                : near_change ? TemporalFilter::kStill
                              : TemporalFilter::kSettled)
          << x << "," << y;
    }
  }

  // Noise of +-0.06 around a doubtful 0.5 and a sure 0.93: the still cells
  // swing much less than the moving ones.
  TemporalFilter filter;
  filter.Reset(5, {0.25f, 0.3f}, {0.2f, 0.6f}, 0.0f, 0.9f);
  filter.set_still_response({0.05f, 0.5f}, {0.03f, 2.0f});
  const uint8_t calm[] = {TemporalFilter::kStill, TemporalFilter::kMoving, TemporalFilter::kStill,
                          TemporalFilter::kMoving, TemporalFilter::kSettled};
  std::vector<std::vector<float>> frames;
  for (int t = 0; t < 30; ++t) {
    const float n = static_cast<float>(t * 7 % 5 - 2) * 0.03f;
    std::vector<float> frame = {0.5f + n, 0.5f + n, 0.93f + n / 2, 0.93f + n / 2, 0.5f + n};
    filter.Apply(frame.data(), t > 0 ? calm : nullptr);
    frames.push_back(frame);
  }
  const auto swing = [&](size_t i) {
    double sum = 0;
    for (size_t t = 1; t < frames.size(); ++t) sum += std::fabs(frames[t][i] - frames[t - 1][i]);
    return sum;
  };
  EXPECT_LT(swing(0), 0.7 * swing(1));
  EXPECT_LT(swing(2), 0.5 * swing(3));
  EXPECT_LT(swing(4), 0.7 * swing(0));
}

TEST(TemporalFilter, StartsAfreshAfterRestart) {
  TemporalFilter filter;
  filter.Reset(2);
  std::vector<float> a = {0.2f, 0.8f}, b = {0.25f, 0.75f};
  filter.Apply(a.data());
  filter.Restart();
  std::vector<float> out = b;
  filter.Apply(out.data());
  EXPECT_EQ(out, b);
}

// Motion bytes spread to a finer or coarser plane come from the nearest
// cell, u * src_width / dst_width across and alike down.
TEST(SpreadMotion, TakesEachCellFromTheSourceCellItLiesIn) {
  struct Case {
    int src_w, src_h, dst_w, dst_h;
  };
  for (const Case& c : {Case{256, 144, 512, 288}, Case{256, 144, 300, 169}, Case{7, 5, 3, 2},
                        Case{1, 1, 9, 4}, Case{144, 256, 288, 511}}) {
    std::vector<uint8_t> src(static_cast<size_t>(c.src_w) * c.src_h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 % 3);
    std::vector<uint8_t> dst(static_cast<size_t>(c.dst_w) * c.dst_h, 9);
    SpreadMotion(src.data(), c.src_w, c.src_h, dst.data(), c.dst_w, c.dst_h);
    int wrong = 0;
    for (int v = 0; v < c.dst_h; ++v) {
      for (int u = 0; u < c.dst_w; ++u) {
        const uint8_t want = src[static_cast<size_t>(v * c.src_h / c.dst_h) * c.src_w +
                                 static_cast<size_t>(u * c.src_w / c.dst_w)];
        wrong += dst[static_cast<size_t>(v) * c.dst_w + u] != want ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0) << c.src_w << "x" << c.src_h << " to " << c.dst_w << "x" << c.dst_h;
  }
}

// A person blob in map cells, [x0, x1) x [y0, y1).
struct Blob {
  int x0, y0, x1, y1;
};

constexpr int kMap = 256, kWidth = 1920, kHeight = 1080;

// A map of 256 x 256 cells showing the blobs, for a 1920 x 1080 picture.
std::vector<float> MapOf(const std::vector<Blob>& blobs) {
  std::vector<float> map(kMap * kMap, 0.05f);
  for (const Blob& blob : blobs) {
    for (int y = blob.y0; y < blob.y1; ++y) {
      for (int x = blob.x0; x < blob.x1; ++x) map[y * kMap + x] = 0.9f;
    }
  }
  return map;
}

// Whether the crop holds the blob, in picture pixels.
bool Holds(const Rect& crop, const Blob& blob) {
  return crop.x <= blob.x0 * kWidth / kMap && crop.y <= blob.y0 * kHeight / kMap &&
         crop.x + crop.width >= blob.x1 * kWidth / kMap &&
         crop.y + crop.height >= blob.y1 * kHeight / kMap;
}

struct TrackerStep {
  std::optional<Blob> blob;  // none: nobody in the map
  int times;                 // the same map this many pictures in a row
  bool changed;              // the crop changes on the last of them, and only then
  bool has_crop;             // the crop is not empty afterwards
};

struct TrackerCase {
  const char* name;
  std::vector<TrackerStep> steps;
};

void PrintTo(const TrackerCase& c, std::ostream* os) { *os << c.name; }

class Tracker : public testing::TestWithParam<TrackerCase> {};

// A crop always lies in the picture and holds the person, if any.
TEST_P(Tracker, FollowsPeopleWithoutJitter) {
  CropTracker tracker;
  tracker.Reset(kWidth, kHeight, kMap, kMap);
  for (size_t s = 0; s < GetParam().steps.size(); ++s) {
    const TrackerStep& step = GetParam().steps[s];
    const std::vector<float> map = MapOf(step.blob ? std::vector<Blob>{*step.blob} : std::vector<Blob>{});
    for (int t = 0; t < step.times; ++t) {
      EXPECT_EQ(tracker.Update(map.data()) != 0, step.changed && t == step.times - 1)
          << "step " << s << " picture " << t;
    }
    const Rect& crop = tracker.crops()[0];
    ASSERT_EQ(!crop.empty(), step.has_crop) << "step " << s;
    if (!crop.empty()) {
      EXPECT_TRUE(!step.blob || Holds(crop, *step.blob)) << "step " << s;
      // Square, and past the picture's edges only where it spans the picture.
      EXPECT_NEAR(crop.width, crop.height, 1) << "step " << s;
      EXPECT_TRUE((crop.x >= 0 && crop.x + crop.width <= kWidth) ||
                  (crop.x <= 0 && crop.x + crop.width >= kWidth))
          << "step " << s;
      EXPECT_TRUE((crop.y >= 0 && crop.y + crop.height <= kHeight) ||
                  (crop.y <= 0 && crop.y + crop.height >= kHeight))
          << "step " << s;
    }
  }
}

std::string TrackerName(const testing::TestParamInfo<TrackerCase>& param_info) {
  return param_info.param.name;
}

constexpr Blob kPerson{100, 80, 140, 200};

INSTANTIATE_TEST_SUITE_P(
    Cases, Tracker,
    testing::Values(
        TrackerCase{"nobody", {{std::nullopt, 1, false, false}}},
        TrackerCase{"specks_are_noise", {{Blob{10, 10, 11, 13}, 1, false, false}}},
        TrackerCase{"jitter_keeps_crop",
                    {{kPerson, 1, true, true},
                     {Blob{101, 79, 141, 199}, 1, false, true},
                     {Blob{99, 81, 139, 201}, 1, false, true},
                     {Blob{100, 80, 141, 201}, 1, false, true}}},
        TrackerCase{"small_person_jitter_keeps_crop",
                    {{Blob{120, 200, 124, 232}, 1, true, true},
                     {Blob{121, 199, 125, 231}, 1, false, true},
                     {Blob{119, 201, 123, 233}, 1, false, true}}},
        TrackerCase{"stepping_out_moves_crop_at_once",
                    {{kPerson, 1, true, true}, {Blob{190, 80, 230, 200}, 1, true, true}}},
        TrackerCase{"shrinking_moves_crop_after_a_while",
                    {{Blob{100, 60, 150, 200}, 1, true, true},
                     {Blob{110, 150, 120, 170}, 15, true, true}}},
        TrackerCase{"missing_for_a_moment_keeps_crop",
                    {{kPerson, 1, true, true},
                     {std::nullopt, 3, false, true},
                     {kPerson, 1, false, true}}},
        TrackerCase{"leaving_drops_crop_after_a_while",
                    {{kPerson, 1, true, true}, {std::nullopt, 15, true, false}}},
        TrackerCase{"filling_the_picture_drops_crop_at_once",
                    {{kPerson, 1, true, true},
                     {Blob{5, 5, 250, 250}, 1, true, false},
                     {std::nullopt, 1, false, false}}},
        TrackerCase{"tall_person_gets_square_crop",
                    {{Blob{100, 2, 160, 254}, 1, true, true}}}),
    TrackerName);

// A speck far from the person, small next to them, does not widen the crop.
TEST(Tracker, IgnoresSpecksBesideAPerson) {
  CropTracker tracker;
  tracker.Reset(kWidth, kHeight, kMap, kMap);
  const Blob speck{240, 20, 243, 23};
  const std::vector<float> map = MapOf({kPerson, speck});
  tracker.Update(map.data());
  const Rect& crop = tracker.crops()[0];
  ASSERT_FALSE(crop.empty());
  EXPECT_TRUE(Holds(crop, kPerson));
  EXPECT_LT(crop.x + crop.width, speck.x0 * kWidth / kMap);
  EXPECT_TRUE(tracker.crops()[1].empty());
}

// The non-empty crops, in slot order.
std::vector<Rect> CropsOf(const CropTracker& tracker) {
  std::vector<Rect> crops;
  for (const Rect& crop : tracker.crops()) {
    if (!crop.empty()) crops.push_back(crop);
  }
  return crops;
}

struct PeopleCase {
  const char* name;
  std::vector<Blob> people;
  size_t crops;  // how many crops they get
};

void PrintTo(const PeopleCase& c, std::ostream* os) { *os << c.name; }

class TrackerPeople : public testing::TestWithParam<PeopleCase> {};

// People standing apart get a crop each, close ones share one, and beyond
// kMaxCrops groups share; every person is held by a square crop.
TEST_P(TrackerPeople, OneSquareCropPerPersonOrGroup) {
  CropTracker tracker;
  tracker.Reset(kWidth, kHeight, kMap, kMap);
  tracker.Update(MapOf(GetParam().people).data());
  const std::vector<Rect> crops = CropsOf(tracker);
  EXPECT_EQ(crops.size(), GetParam().crops);
  for (const Rect& crop : crops) EXPECT_NEAR(crop.width, crop.height, 1);
  for (const Blob& person : GetParam().people) {
    EXPECT_TRUE(std::any_of(crops.begin(), crops.end(),
                            [&](const Rect& crop) { return Holds(crop, person); }))
        << "person at " << person.x0 << "," << person.y0;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerPeople,
    testing::Values(
        PeopleCase{"one", {kPerson}, 1},
        PeopleCase{"two_apart", {{20, 100, 50, 200}, {200, 100, 230, 200}}, 2},
        PeopleCase{"two_side_by_side", {{100, 100, 130, 200}, {132, 100, 162, 200}}, 1},
        PeopleCase{"near_and_distant", {{20, 20, 120, 250}, {200, 200, 206, 220}}, 2},
        PeopleCase{"four_apart",
                   {{10, 100, 30, 160}, {80, 100, 100, 160}, {150, 100, 170, 160},
                    {220, 100, 240, 160}},
                   3}),
    [](const testing::TestParamInfo<PeopleCase>& param_info) {
      return std::string(param_info.param.name);
    });

// A person who walks off leaves their crop in place for a while, then it
// goes; the other person's crop stays put throughout.
TEST(TrackerPeople, CropsOfOthersStayWhileOneLeaves) {
  CropTracker tracker;
  tracker.Reset(kWidth, kHeight, kMap, kMap);
  const Blob left{20, 100, 50, 200}, right{200, 100, 230, 200};
  tracker.Update(MapOf({left, right}).data());
  const std::vector<Rect> before = CropsOf(tracker);
  ASSERT_EQ(before.size(), 2u);
  const std::vector<float> alone = MapOf({left});
  for (int t = 0; t < 3; ++t) EXPECT_EQ(tracker.Update(alone.data()), 0u) << t;
  for (int t = 0; t < 20; ++t) tracker.Update(alone.data());
  const std::vector<Rect> after = CropsOf(tracker);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(Holds(after[0], left));
  EXPECT_TRUE(after[0] == before[0] || after[0] == before[1]);
}

// A person whom another finder saw but the map does not show gets a crop
// of their own; a hint at a person the map shows leaves that person's crop
// as the map alone gives it.
TEST(TrackerPeople, HintsAddUnseenPeopleOnly) {
  const Blob seen{20, 100, 50, 200};
  const std::vector<float> map = MapOf({seen});
  CropTracker plain;
  plain.Reset(kWidth, kHeight, kMap, kMap);
  plain.Update(map.data());
  ASSERT_EQ(CropsOf(plain).size(), 1u);

  CropTracker hinted;
  hinted.Reset(kWidth, kHeight, kMap, kMap);
  const Rect unseen{1500, 900, 60, 80};
  const Rect at_seen{seen.x0 * kWidth / kMap + 10, seen.y0 * kHeight / kMap + 10, 50, 50};
  const Rect hints[] = {unseen, at_seen};
  hinted.Update(map.data(), hints);
  const std::vector<Rect> crops = CropsOf(hinted);
  ASSERT_EQ(crops.size(), 2u);
  EXPECT_EQ(crops[0], CropsOf(plain)[0]);
  const Rect& added = crops[1];
  EXPECT_TRUE(added.x <= unseen.x && added.y <= unseen.y &&
              added.x + added.width >= unseen.x + unseen.width &&
              added.y + added.height >= unseen.y + unseen.height);
  EXPECT_NEAR(added.width, added.height, 1);
}

// Where the network is in doubt before and after, a sizeable swing is
// damped; a confident person arriving passes at once.
TEST(TemporalFilter, DampsSwingsWhereInDoubtOnly) {
  TemporalFilter filter;
  filter.Reset(2, TemporalResponse{0.25f, 0.3f}, TemporalResponse{0.2f, 0.6f}, -1.0f, 0.9f);
  std::vector<float> first = {0.1f, 0.1f};
  filter.Apply(first.data());
  std::vector<float> next = {0.5f, 0.97f};
  filter.Apply(next.data());
  EXPECT_LT(next[0], 0.4f);  // a ghost swinging 0.1 -> 0.5
  EXPECT_NEAR(next[1], 0.97f, 0.01f);
}

}  // namespace
}  // namespace orvane::engine
