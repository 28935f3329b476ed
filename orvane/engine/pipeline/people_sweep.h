#pragma once

// Finds people for the body tracker to follow wherever they face and however
// small: the people of the keypoint model's sweep over the picture (see
// PersonProbe), where the person detector needs a face. A sweep is due on a
// sequence's first picture, then every kSweepEvery pictures; once a round
// of every view has found nobody new with legs in view, each sweep waits
// twice as long as the last (up to kSweepLongest), so that a video call's
// one person costs a sweep every few seconds. The first sweep looks at
// every view of the picture (the whole and its tiles), each later one at
// the next view in turn, so that a later picture costs one run of the
// model. The people a sweep finds with legs in view whom no followed person
// stands in wait, best first, to be taken up one at a time over the next
// pictures (at most kCandidateLife of them: people walk on); those left
// untried then call for a new sweep at once.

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
  // Candidates kept of one sweep, the best: as many as the tracker follows.
  static constexpr int kMaxCandidates = 8;

  // Starts a sequence of width x height pictures, each seen in `views`
  // views: the next picture is swept.
  void Reset(int width, int height, int views);

  // Whether a sweep is due on picture `picture` of the sequence.
  bool Due(int64_t picture) const { return picture >= next_sweep_; }

  // The views to sweep on picture `picture`, from *first to before *last:
  // all on the sequence's first picture, else the next one in turn.
  void Views(int64_t picture, int* first, int* last) const;

  // Starts the sweep of picture `picture`: the last sweep's candidates go.
  void Begin(int64_t picture);

  // Whether a followed person stands in the picture rectangle (x0, y0) to
  // (x1, y1): their hips' centre lies in it. A person's own box is narrow,
  // so that of one walking beside a followed person holds only theirs.
  using Followed = std::function<bool(float, float, float, float)>;

  // A followed person was let go, or found to be another one, on picture
  // `picture`: someone there may be followed by nobody now, so the next
  // picture is swept unless candidates still wait.
  void Hurry(int64_t picture);

  // Takes the people of one view of the sweep begun: those with legs in
  // view in whose box `followed` finds nobody become candidates, those
  // scoring at least sure_score marked sure. One found in two views (tiles
  // overlap) is one candidate, the better scoring. Best first.
  void Take(std::span<const KeypointPerson> people, float sure_score, const Followed& followed);

  // The best candidate still waiting on picture `picture` in whose box
  // `followed` finds nobody, taken off the list, as a box for the body
  // model into *box, with its score into *score and whether it is sure into
  // *sure. False when none is left; the next sweep is then scheduled.
  bool Next(int64_t picture, const Followed& followed, PersonBox* box, float* score, bool* sure);

 private:
  // Schedules the next sweep once the last one's candidates are done, on
  // picture `picture`.
  void Done(int64_t picture);

  int width_ = 0;
  int height_ = 0;
  int views_ = 1;

  // Carried from picture to picture: the candidates of the last sweep
  // (best first) and when it ran, and the schedule with the view swept next.
  struct Candidate {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the person's box
    float score = 0;
    PersonBox box;  // where the body model looks
    bool sure = false;
  };
  std::array<Candidate, kMaxCandidates> candidates_{};
  int candidate_count_ = 0;
  int next_candidate_ = 0;
  int64_t swept_ = 0;
  bool waiting_ = false;  // candidates of the last sweep still wait
  int64_t next_sweep_ = 1;
  int wait_ = kSweepEvery;
  int next_view_ = 0;
  int empty_sweeps_ = 0;  // sweeps in a row that found no candidate
};

}  // namespace orvane::engine
