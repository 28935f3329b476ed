#pragma once

// Finds people for the body tracker to follow wherever they face and however
// small: the people of the keypoint model's sweep over the whole picture
// (see PersonProbe), where the person detector needs a face. A sweep is due
// on a sequence's first picture, then every kSweepEvery pictures, waiting
// twice as long (up to kSweepLongest) after each sweep that gave the tracker
// nobody new, so that a video call's one person costs a sweep every few
// seconds. The people a sweep finds with legs in view that no track covers
// wait, best first, to be taken up one at a time over the next pictures (at
// most kCandidateLife of them: people walk on); those left untried then call
// for a new sweep at once.

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "orvane/engine/models/multi_person_detector.h"
#include "orvane/engine/models/pose_box.h"

namespace orvane::engine {

class PeopleSweep {
 public:
  // A candidate shows a knee or an ankle scoring at least this inside the
  // picture: the sweep looks for whole bodies, whose legs the body model
  // adds (head and shoulders are the selfie passes'). The street's people
  // score 0.32 to 0.65; the men cut by the bottom edge of basketball1 and
  // basketball2 at 1280 x 720, 0.09, and the body model's masks of them
  // swung from picture to picture.
  static constexpr float kLegScore = 0.25f;
  static constexpr int kSweepEvery = 15;
  static constexpr int kSweepLongest = 120;
  static constexpr int kCandidateLife = 10;

  // Starts a sequence of width x height pictures: the next picture is swept.
  void Reset(int width, int height);

  // Whether a sweep is due on picture `picture` of the sequence.
  bool Due(int64_t picture) const { return picture >= next_sweep_; }

  // Takes the sweep of picture `picture`: its people (best first) with legs
  // in view whose box's centre `covered` does not hold become the
  // candidates, those scoring at least sure_score marked sure.
  void Take(int64_t picture, std::span<const KeypointPerson> people, float sure_score,
            const std::function<bool(float, float)>& covered);

  // The best candidate still waiting on picture `picture` whose centre
  // `covered` does not hold, taken off the list, as a box for the body
  // model into *box, and whether it is sure into *sure. False when none is
  // left; the next sweep is then scheduled, sooner when one was taken up
  // (see TookUp).
  bool Next(int64_t picture, const std::function<bool(float, float)>& covered, PersonBox* box,
            bool* sure);

  // The last candidate given by Next became a followed person.
  void TookUp() { took_up_ = true; }

 private:
  // Schedules the next sweep once the last one's candidates are done, on
  // picture `picture`.
  void Done(int64_t picture);

  int width_ = 0;
  int height_ = 0;

  // Carried from picture to picture: the candidates of the last sweep
  // (best first) and when it ran, whether one was taken up, and the
  // schedule.
  struct Candidate {
    PersonBox box;
    bool sure = false;
  };
  std::array<Candidate, MultiPersonDetector::kMaxPeople> candidates_{};
  int candidate_count_ = 0;
  int next_candidate_ = 0;
  int64_t swept_ = 0;
  bool took_up_ = false;
  bool waiting_ = false;  // candidates of the last sweep still wait
  int64_t next_sweep_ = 1;
  int wait_ = kSweepEvery;
};

}  // namespace orvane::engine
