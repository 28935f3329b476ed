#include "orvane/engine/pipeline/people_sweep.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "orvane/engine/models/body_segmenter.h"

namespace orvane::engine {

namespace {

// Knees and ankles among the keypoints.
constexpr int kLegKeypoints[] = {13, 14, 15, 16};

// Whether a knee or an ankle of `person` scores kLegScore inside a picture
// of width x height.
bool LegsInView(const KeypointPerson& person, int width, int height) {
  return std::any_of(std::begin(kLegKeypoints), std::end(kLegKeypoints), [&](int k) {
    const PersonKeypoint& point = person.keypoints[static_cast<size_t>(k)];
    return point.score >= PeopleSweep::kLegScore && point.x >= 0 &&
           point.x < static_cast<float>(width) && point.y >= 0 &&
           point.y < static_cast<float>(height);
  });
}

// A candidate is looked at in a box padded by this share of its long side,
// as the selfie search's regions are.
constexpr float kCandidatePadding = 0.25f;

}  // namespace

void PeopleSweep::Reset(int width, int height) {
  width_ = width;
  height_ = height;
  candidate_count_ = next_candidate_ = 0;
  swept_ = 0;
  took_up_ = waiting_ = false;
  next_sweep_ = 1;
  wait_ = kSweepEvery;
}

void PeopleSweep::Take(int64_t picture, std::span<const KeypointPerson> people, float sure_score,
                       const std::function<bool(float, float)>& covered) {
  swept_ = picture;
  candidate_count_ = next_candidate_ = 0;
  for (const KeypointPerson& person : people) {
    if (candidate_count_ == static_cast<int>(candidates_.size())) break;
    if (!LegsInView(person, width_, height_) ||
        covered((person.x0 + person.x1) / 2, (person.y0 + person.y1) / 2)) {
      continue;
    }
    candidates_[static_cast<size_t>(candidate_count_++)] = {
        BoxAround(person.x0, person.y0, person.x1 - person.x0, person.y1 - person.y0,
                  kCandidatePadding),
        person.score >= sure_score};
  }
  took_up_ = false;
  waiting_ = true;
  // No sweep while its candidates wait.
  next_sweep_ = INT64_MAX;
}

bool PeopleSweep::Next(int64_t picture, const std::function<bool(float, float)>& covered,
                       PersonBox* box, bool* sure) {
  if (!waiting_) return false;
  if (picture - swept_ <= kCandidateLife) {
    while (next_candidate_ < candidate_count_) {
      const Candidate& candidate = candidates_[static_cast<size_t>(next_candidate_++)];
      if (covered(candidate.box.center_x, candidate.box.center_y)) continue;
      *box = candidate.box;
      *sure = candidate.sure;
      return true;
    }
  }
  Done(picture);
  return false;
}

void PeopleSweep::Done(int64_t picture) {
  waiting_ = false;
  if (next_candidate_ < candidate_count_) {
    // Candidates left untried for want of looks: sweep again at once.
    wait_ = kSweepEvery;
    next_sweep_ = picture + 1;
    return;
  }
  // A sweep that gave nobody new: the next waits twice as long.
  wait_ = took_up_ ? kSweepEvery : std::min(2 * wait_, kSweepLongest);
  next_sweep_ = swept_ + wait_;
}

}  // namespace orvane::engine
