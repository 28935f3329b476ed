// How the body tracker finds people to follow: the person detector's views,
// the selfie search beside them, the keypoint model's sweep and its
// candidates, the two looks that take a person up, and the probe that looks
// for evidence of a person found on a later picture.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "orvane/engine/pipeline/body_gate.h"
#include "orvane/engine/pipeline/body_identity.h"
#include "orvane/engine/pipeline/body_tracker.h"

namespace orvane::engine {

namespace {

// Body boxes smaller than this (pixels) are not looked at.
constexpr float kMinBoxSide = 24.0f;
// Presence needed to start following a person, at the second look: the
// detector also finds faces in fruit (0.83 for a pile of fruit in a tile).
constexpr float kAcquirePresence = 0.85f;
// A candidate of the selfie search is looked at in a box padded by this
// share of its long side.
constexpr float kRegionPadding = 0.25f;

// A body the selfie search proposed is followed when it is whole in view,
// its presence at the second look is at least kSurePresence, and the
// search's look sees kSelfieAgreement of it. Over the 125 opencv-doc and
// skimage photos the body model's presence in scenery regions reached 0.98;
// the man in grey whom the detector missed had presence 1.00. A launch
// tower at 0.99 presence was held back by its region.
constexpr float kSurePresence = 0.99f;
constexpr float kSelfieAgreement = 0.5f;

// A body box is its person's extent padded by this factor (see
// BoxFromAlignment).
constexpr float kBodyBoxPadding = 1.25f;

// Pictures until the probe looks again at a person it found no evidence of.
constexpr int kProbeAgain = 30;

// Whether the hips of the person looked at in `box` (its centre) lie in the
// rectangle (x0, y0) to (x1, y1).
bool HipsIn(const PersonBox& box, float x0, float y0, float x1, float y1) {
  return box.center_x >= x0 && box.center_x <= x1 && box.center_y >= y0 && box.center_y <= y1;
}

// The region of the picture a look's body takes: the box its landmarks ask
// for, without the padding.
RegionBox PersonRegion(const BodyResult& look) {
  const PersonBox& found = look.next_box;
  const float extent = found.side / kBodyBoxPadding;
  return RegionBox{found.center_x - extent / 2, found.center_y - extent / 2,
                   found.center_x + extent / 2, found.center_y + extent / 2,
                   found.center_x,              found.center_y,
                   true,                        false};
}

// Whether the point (x, y) lies in the box.
bool Holds(const PersonBox& box, float x, float y) {
  return std::fabs(x - box.center_x) < box.side / 2 && std::fabs(y - box.center_y) < box.side / 2;
}

}  // namespace

bool BodyTracker::FindNewPeople(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                                std::string* error) {
  int x, y, w, h;
  schedule_.View(view, &x, &y, &w, &h);
  if (!detector_->Detect(src_bgra + static_cast<ptrdiff_t>(y) * src_stride + x * 4, src_stride,
                         w, h, &detections_, error)) {
    return false;
  }
  for (PersonDetection& person : detections_) {
    person.body_box.center_x += static_cast<float>(x);
    person.body_box.center_y += static_cast<float>(y);
  }
  for (const PersonDetection& person : detections_) {
    const PersonBox& box = person.body_box;
    // A followed person: where they are now, or where the detector has
    // shown them before while they are still there (it frames one person
    // alike in one view, and a second look at them would be dropped again;
    // once they have walked off, someone else may stand there).
    const bool known = std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) {
      return t.live && (SamePerson(t.box, box) ||
                        std::any_of(t.found_at.begin(), t.found_at.end(), [&](const PersonBox& b) {
                          return SamePerson(b, box) && Holds(t.box, b.center_x, b.center_y);
                        }));
    });
    if (box.side < kMinBoxSide || known) continue;
    if (!Acquire(src_bgra, src_stride, box, lite, Proposal::kDetector, error)) return false;
  }
  // The whole picture is the first look's; only closer views add people,
  // while a track is free for them.
  if (view > 0 && selfie_ != nullptr && people() < kMaxPeople) {
    return FindWithSelfie(src_bgra, src_stride, view, lite, error);
  }
  return true;
}

bool BodyTracker::FindSweptPeople(const uint8_t* src_bgra, int src_stride, bool lite,
                                  bool detector_ran, std::string* error) {
  const auto followed = [this](float x0, float y0, float x1, float y1) {
    return std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) {
      return t.live && HipsIn(t.box, x0, y0, x1, y1);
    });
  };
  acquire_credit_ = std::min(acquire_credit_ + std::min(looks_per_picture_, 1.0f), 1.0f);
  // On a sequence's first picture everyone is taken up; later, none on a
  // picture the detector ran on, whose people cost looks of their own.
  int budget = picture_ == 1 ? kMaxPeople : detector_ran ? 0 : static_cast<int>(acquire_credit_);
  if (sweep_.Due(picture_) && (picture_ == 1 || !detector_ran) && people() < kMaxPeople) {
    int first_view, last_view;
    sweep_.Views(picture_, &first_view, &last_view);
    sweep_.Begin(picture_);
    for (int view = first_view; view < last_view; ++view) {
      std::span<const KeypointPerson> people;
      if (!probe_->People(picture_, view, src_bgra, src_stride, &people, error)) return false;
      sweep_.Take(people, PersonProbe::SureScore(view), followed);
      ConfirmSwept(people, PersonProbe::SureScore(view));
    }
    // The sweep is this picture's look: its people are taken up from the next.
    if (picture_ > 1) budget = 0;
  }
  PersonBox box;
  float score = 0;
  bool sure = false;
  while (budget-- > 0 && people() < kMaxPeople &&
         sweep_.Next(picture_, followed, &box, &score, &sure)) {
    acquire_credit_ = std::max(0.0f, acquire_credit_ - 1);
    const Proposal proposal = sure                                ? Proposal::kSweepSure
                              : score >= PersonProbe::kSweepScore ? Proposal::kSweep
                                                                  : Proposal::kSweepWeak;
    if (!Acquire(src_bgra, src_stride, box, lite, proposal, error)) return false;
  }
  return true;
}

void BodyTracker::ConfirmSwept(std::span<const KeypointPerson> people, float sure_score) {
  for (const KeypointPerson& person : people) {
    if (person.score < sure_score) continue;
    for (Track& track : tracks_) {
      track.evident |= track.live && HipsIn(track.box, person.x0, person.y0, person.x1, person.y1);
    }
  }
}

bool BodyTracker::FindWithSelfie(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                                 std::string* error) {
  int x, y, w, h;
  schedule_.View(view, &x, &y, &w, &h);
  if (!search_.Look(src_bgra, src_stride, x, y, w, h, *selfie_, error)) return false;
  for (const RegionBox& region : search_.candidates()) {
    if (Covered(region.center_x, region.center_y, false)) continue;
    const PersonBox box = BoxAround(region.x0, region.y0, region.x1 - region.x0,
                                    region.y1 - region.y0, kRegionPadding);
    if (box.side < kMinBoxSide) continue;
    if (!Acquire(src_bgra, src_stride, box, lite, Proposal::kSelfieSearch, error)) return false;
  }
  return true;
}

bool BodyTracker::Look(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
                       BodyResult* result, bool* doubted, std::string* error) {
  *doubted = false;
  if (lite) {
    if (!lite_->Run(src_bgra, src_stride, width_, height_, box, result, error)) return false;
    if (result->presence >= kKeepPresence) return true;
    *doubted = true;
  }
  return full_->Run(src_bgra, src_stride, width_, height_, box, result, error);
}

bool BodyTracker::Acquire(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
                          Proposal proposal, std::string* error) {
  const bool confirm = proposal == Proposal::kSelfieSearch;
  const auto free_track =
      std::find_if(tracks_.begin(), tracks_.end(), [](const Track& t) { return !t.live; });
  if (free_track == tracks_.end()) return true;
  bool doubted = false;
  if (!Look(src_bgra, src_stride, box, lite, &free_track->result, &doubted, error)) return false;
  if (free_track->result.presence < kKeepPresence) return true;
  // A second look where the landmarks put the body: the first box is rougher.
  const PersonBox refined = free_track->result.next_box;
  bool doubted_again = false;
  if (!Look(src_bgra, src_stride, refined, lite && !doubted, &free_track->result,
            &doubted_again, error)) {
    return false;
  }
  if (free_track->result.presence < kAcquirePresence) return true;
  if (confirm && (free_track->result.presence < kSurePresence ||
                  !LegsInView(free_track->result, width_, height_) ||
                  search_.Agreement(free_track->result, *selfie_) < kSelfieAgreement)) {
    return true;
  }
  // Evidence of a person: the selfie search's confirmation; a sure sweep
  // (the keypoint model and the body model both see them); a person
  // followed with evidence already, found again in a box of another size
  // (the duplicate goes below either way); else the probe's sweep, or the
  // body model's looks in boxes around the person. A detection is not (it
  // scored faces in a water splash at 0.73). Where the evidence of people
  // drops the selfie region the person stands in, they are not shown (the
  // body model too saw a person in every box around that splash; the
  // keypoint model and the face detector nobody). On a later picture the
  // probe looks on a picture of its own (see ProbeOne): the detector's
  // picture, with its new person's two looks on top of those of the people
  // followed, took 97 to 103 ms in the street clip with the probe's five.
  // A person the sweep proposed without being sure is also shown once the
  // evidence of people keeps the region they stand in, or a later sweep is
  // sure of them (see ConfirmSwept); small people far off often have no
  // selfie region. One it scored under what counts as a person anywhere
  // costs no look at all: the body model saw a person in every box around
  // a no-parking sign on its pole (0.157) in a tile of a 4096 x 4096
  // picture.
  bool evident =
      confirm || proposal == Proposal::kSweepSure ||
      std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) {
        return &t != &*free_track && t.live && t.evident && SameBody(t.result, free_track->result);
      });
  const bool looked_into = proposal == Proposal::kDetector || proposal == Proposal::kSweep;
  int64_t probe_at = 0;
  if (!evident && looked_into && picture_ > 1) {
    probe_at = picture_ + 1;
  } else if (!evident && looked_into) {
    const RegionBox person = PersonRegion(free_track->result);
    if (!probe_->Sweep(picture_, src_bgra, src_stride, person, &evident, error)) {
      return false;
    }
    if (!evident &&
        !probe_->BodyFinds(src_bgra, src_stride, width_, height_, person, &evident, error)) {
      return false;
    }
  }

  free_track->live = true;
  free_track->evident = evident;
  free_track->probe_at = probe_at;
  free_track->full = doubted || doubted_again;
  free_track->box = NextBox(refined, free_track->result.next_box);
  free_track->filter.Restart();
  free_track->gate = WholeBodyGate(free_track->result, width_, height_);
  free_track->head_gate = 0;
  free_track->selfie_shows = false;
  free_track->unshown = 0;
  free_track->unseen = 0;
  free_track->moved_x = free_track->moved_y = 0;
  free_track->motion.Restart(free_track->result);
  free_track->found_at = {box, PersonBox{}};
  // A second track on a followed person (found again in a box of another
  // size) goes at once, so that its slot is free for the next detection.
  DropDuplicates();
  return true;
}

bool BodyTracker::ProbeOne(const uint8_t* src_bgra, int src_stride, bool* probed,
                           std::string* error) {
  Track* due = nullptr;
  for (Track& track : tracks_) {
    if (!track.live || track.evident || track.probe_at == 0 || track.probe_at > picture_) continue;
    if (due == nullptr || track.probe_at < due->probe_at) due = &track;
  }
  if (due == nullptr) return true;
  *probed = true;
  bool person = false;
  if (!probe_->BodyFinds(src_bgra, src_stride, width_, height_, PersonRegion(due->result), &person,
                         error)) {
    return false;
  }
  due->evident = person;
  due->probe_at = person ? 0 : picture_ + kProbeAgain;
  return true;
}

}  // namespace orvane::engine
