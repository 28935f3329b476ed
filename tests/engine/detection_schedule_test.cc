// When the person detector runs by the clock, on a scripted sequence.
#include "orvane/engine/pipeline/detection_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::engine {
namespace {

// The pictures of a 240-picture sequence on which the detector runs, with
// `people` followed after the first, nothing else in view, and the runs
// finding somebody new on the pictures in `finds`.
std::vector<int> Runs(bool patient, const std::vector<int>& finds, int people = 1) {
  DetectionSchedule schedule;
  schedule.Reset(1280, 720, patient);
  std::vector<int> runs;
  for (int picture = 1; picture <= 240; ++picture) {
    if (!schedule.Due(picture, 0, people)) continue;
    int first = 0, last = 0;
    schedule.Start(picture, &first, &last);
    bool found = false;
    for (int at : finds) found |= at == picture;
    schedule.Finish(found, 0, people);
    runs.push_back(picture);
  }
  return runs;
}

// A patient schedule doubles its wait after each run that finds nobody new
// (up to kDetectLongest), with somebody followed or nobody in view, and a
// find brings it back to kDetectEvery; an impatient one keeps to
// kDetectEvery, and runs every kDetectSoonest pictures while nobody is
// followed.
TEST(DetectionSchedule, APatientClockBacksOffUntilARunFindsSomeone) {
  EXPECT_EQ(Runs(true, {1}), (std::vector<int>{1, 16, 46, 106, 166, 226}));
  EXPECT_EQ(Runs(true, {1}, 0), (std::vector<int>{1, 16, 46, 106, 166, 226}));
  EXPECT_EQ(Runs(true, {1, 46}), (std::vector<int>{1, 16, 46, 61, 91, 151, 211}));
  std::vector<int> every;
  for (int picture = 1; picture <= 240; picture += DetectionSchedule::kDetectEvery) {
    every.push_back(picture);
  }
  EXPECT_EQ(Runs(false, {1}), every);
  std::vector<int> soonest;
  for (int picture = 1; picture <= 240; picture += DetectionSchedule::kDetectSoonest) {
    soonest.push_back(picture);
  }
  EXPECT_EQ(Runs(false, {1}, 0), soonest);
}

}  // namespace
}  // namespace orvane::engine
