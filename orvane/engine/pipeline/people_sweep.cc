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

void PeopleSweep::Reset(int width, int height, int views) {
  width_ = width;
  height_ = height;
  views_ = views;
  candidate_count_ = next_candidate_ = 0;
  swept_ = 0;
  waiting_ = false;
  next_sweep_ = 1;
  wait_ = kSweepEvery;
  next_view_ = 0;
  empty_sweeps_ = 0;
}

void PeopleSweep::Views(int64_t picture, int* first, int* last) const {
  if (picture == 1) {
    *first = 0;
    *last = views_;
  } else {
    *first = next_view_;
    *last = next_view_ + 1;
  }
}

void PeopleSweep::Begin(int64_t picture) {
  if (picture > 1) next_view_ = (next_view_ + 1) % views_;
  swept_ = picture;
  candidate_count_ = next_candidate_ = 0;
  waiting_ = true;
  // No sweep while its candidates wait.
  next_sweep_ = INT64_MAX;
}

void PeopleSweep::Hurry(int64_t picture) {
  if (waiting_) return;
  next_sweep_ = std::min(next_sweep_, picture + 1);
  wait_ = kSweepEvery;
  empty_sweeps_ = 0;
}

void PeopleSweep::Take(std::span<const KeypointPerson> people, float sure_score,
                       const Followed& followed) {
  const auto begin = candidates_.begin();
  for (const KeypointPerson& person : people) {
    const float cx = (person.x0 + person.x1) / 2, cy = (person.y0 + person.y1) / 2;
    if (!LegsInView(person, width_, height_) ||
        followed(person.x0, person.y0, person.x1, person.y1)) {
      continue;
    }
    const Candidate found{
        person.x0, person.y0, person.x1, person.y1, person.score,
        BoxAround(person.x0, person.y0, person.x1 - person.x0, person.y1 - person.y0,
                  kCandidatePadding),
        person.score >= sure_score};
    // The same person seen in another view: the centre of either box lies
    // in the other.
    const auto same = std::find_if(begin, begin + candidate_count_, [&](const Candidate& c) {
      const float ccx = (c.x0 + c.x1) / 2, ccy = (c.y0 + c.y1) / 2;
      return (cx >= c.x0 && cx <= c.x1 && cy >= c.y0 && cy <= c.y1) ||
             (ccx >= person.x0 && ccx <= person.x1 && ccy >= person.y0 && ccy <= person.y1);
    });
    int at = static_cast<int>(same - begin);
    if (same != begin + candidate_count_) {
      if (same->score >= found.score) continue;
    } else if (candidate_count_ < kMaxCandidates) {
      at = candidate_count_++;
    } else if (candidates_[kMaxCandidates - 1].score < found.score) {
      at = kMaxCandidates - 1;
    } else {
      continue;
    }
    // Into its place, best first.
    candidates_[static_cast<size_t>(at)] = found;
    for (; at > 0 && candidates_[static_cast<size_t>(at - 1)].score < found.score; --at) {
      std::swap(candidates_[static_cast<size_t>(at)], candidates_[static_cast<size_t>(at - 1)]);
    }
  }
}

bool PeopleSweep::Next(int64_t picture, const Followed& followed, PersonBox* box, float* score,
                       bool* sure) {
  if (!waiting_) return false;
  if (picture - swept_ <= kCandidateLife) {
    while (next_candidate_ < candidate_count_) {
      const Candidate& candidate = candidates_[static_cast<size_t>(next_candidate_++)];
      if (followed(candidate.x0, candidate.y0, candidate.x1, candidate.y1)) continue;
      *box = candidate.box;
      *score = candidate.score;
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
  // Once a whole round of views has found nobody to take up, each sweep
  // waits twice as long as the last. Candidates that the body model did not
  // confirm count: people in a street keep coming into view, and at the
  // longest wait most of those walking through were never looked for again.
  // The first picture's sweep looks at every view: a round of its own.
  empty_sweeps_ = candidate_count_ > 0 ? 0 : swept_ == 1 ? views_ : empty_sweeps_ + 1;
  wait_ = empty_sweeps_ < views_ ? kSweepEvery : std::min(2 * wait_, kSweepLongest);
  next_sweep_ = swept_ + wait_;
}

}  // namespace orvane::engine
