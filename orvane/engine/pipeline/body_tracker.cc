// How the body tracker follows the people it found: the picture's steps in
// order, the looks again within the cadence, the bodies moved between looks
// and the tracks on one person joined.

#include "orvane/engine/pipeline/body_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "orvane/engine/pipeline/body_gate.h"
#include "orvane/engine/pipeline/body_identity.h"

namespace orvane::engine {

namespace {

// The picture shape whose sweep network is built with the models: video's.
constexpr int kVideoWidth = 1920;
constexpr int kVideoHeight = 1080;
// The box stays while the landmarks' box moves less than these shares of its side.
constexpr float kStillShift = 0.06f;
constexpr float kStillResize = 0.1f;
// A followed person is let go below this presence (hysteresis against blinking).
constexpr float kDropPresence = 0.3f;
// A gate under this is off.
constexpr float kGateOff = 0.02f;
// Pictures between looks at a person whose body adds nothing, at one or
// more looks a picture; at fewer, as many more as the cadence is slower.
constexpr int kIdleEvery = 8;
// At fewer than one look a picture, a body adds nothing where the selfie map
// already shows this share of its person cells in the picture: an astronaut
// cut off at the chest, 0.98 (the body model took the helmet she holds for
// a knee); basketball1's two men at 1280 x 720, whom it misses, 0.
constexpr float kSelfieShows = 0.95f;
// Such a body is looked at again once the selfie map no longer shows it
// where it was (checked on every kShareStep-th cell of its map each way:
// 64 x 64 of the 256 x 256, a sixteenth of the cost), or after this many
// pictures at one or more looks a picture (as many more as a slower cadence
// is slower) at the latest.
constexpr int kShareStep = 4;
constexpr int kShownEvery = 32;
// Pictures a person without evidence is looked at at the cadence, at one or
// more looks a picture (as many more as a slower cadence is slower); then
// seldom, until evidence shows them (a no-parking sign on its pole that the
// body model took for a person, in a tile of a 4096 x 4096 picture, cost a
// full look every picture).
constexpr int kUnshownLooks = 30;
// Share of a lower gate taken per picture: the gate falls over a few pictures.
constexpr float kGateStep = 0.3f;

// Of two tracks on one person that are about as sure (presence within
// kSurer), the one whose box best fits the body its landmarks show stays.
// Where a sequence's first picture found the footballer kicking twice, in
// boxes of 1246 and 789 pixels, both at presence 1.00, keeping the smaller
// box (whose landmarks asked for 868) cut off his outstretched leg.
constexpr float kSurer = 0.01f;

// A shift of a shown head and shoulders' silhouette under this many of its
// cells each way is noise (see MoveUnseen).
constexpr float kHeadStillShift = 0.15f;
// A shown head and shoulders whose silhouette has moved by less than this
// many cells since the body model's last look keeps its body (a video call's
// person sitting still); one that moves more is looked at at the cadence.
constexpr float kHeadMovedCells = 1.0f;

}  // namespace

PersonBox BodyTracker::NextBox(const PersonBox& current, const PersonBox& next) {
  const bool still = std::fabs(next.center_x - current.center_x) < kStillShift * current.side &&
                     std::fabs(next.center_y - current.center_y) < kStillShift * current.side &&
                     std::fabs(next.side - current.side) < kStillResize * current.side;
  return still ? current : next;
}

void BodyTracker::Reset(int width, int height, int map_width, int map_height) {
  const auto map_cells = static_cast<size_t>(full_->map_size()) * full_->map_size();
  for (Track& track : tracks_) {
    track.live = false;
    track.full = false;
    track.result.body.resize(map_cells);
    track.shift.Reserve();
    // Body maps are smoothed over time as the selfie maps are.
    track.filter.Reset(static_cast<int>(map_cells), kMapSure, kMapDoubtful, -1.0f,
                       kMapDoubtHigh);
  }
  if (selfie_ != nullptr) {
    search_.Reset(width, height, selfie_->input_width(), selfie_->input_height());
  }
  evidence_.Reset(width, height, map_width, map_height);
  sweep_.Reset(width, height, probe_->views());
  schedule_.Reset(width, height, looks_per_picture_ < 1);
  picture_ = 0;
  look_credit_ = 0;
  looks_again_ = 0;
  acquire_credit_ = 0;
  // Last: an allocation that failed above leaves the sizes unset, and the
  // next picture starts afresh.
  width_ = width;
  height_ = height;
  map_width_ = map_width;
  map_height_ = map_height;
}

bool BodyTracker::BuildModels(std::string* error) {
  // The probe last: a build that failed (short of memory) is tried again in
  // full.
  if (probe_ != nullptr) return true;
  Status status = BodySegmenter::Create(BodyModel::kFull, &full_);
  if (status.ok()) status = BodySegmenter::Create(BodyModel::kLite, &lite_);
  if (status.ok()) status = PersonDetector::Create(&detector_);
  if (status.ok()) status = PersonProbe::Create(full_.get(), &probe_);
  // The sweep's network for wide pictures of video's shape (16:9); a picture
  // of another shape builds its own on its first picture.
  if (status.ok()) status = probe_->Restart(kVideoWidth, kVideoHeight);
  if (!status.ok()) {
    probe_.reset();
    *error = status.message();
    return false;
  }
  PersonDetector::reserve_people(&detections_);
  width_ = 0;
  return true;
}

bool BodyTracker::Follow(const uint8_t* src_bgra, int src_stride, int width, int height,
                         float* selfie_prob, int map_width, int map_height,
                         std::string* error) {
  if (!BuildModels(error)) return false;
  if (width != width_ || height != height_ || map_width != map_width_ ||
      map_height != map_height_) {
    width_ = 0;  // until both have started afresh
    const Status status = probe_->Restart(width, height);
    if (!status.ok()) {
      *error = status.message();
      return false;
    }
    Reset(width, height, map_width, map_height);
  }
  // The one place where the sequence's picture number moves on.
  ++picture_;
  // One person gets the full model; several share the budget with the lite
  // one, unless it has doubted them: it loses people that the full model is
  // sure of (presence 0.17 against 1.00 for a man in black beside a woman).
  const bool lite = people() > 1;
  if (!LookAtPeople(src_bgra, src_stride, selfie_prob, lite, error)) return false;
  MoveUnseen(src_bgra, src_stride);
  // Two people followed converged: one of them is followed by nobody now.
  if (DropDuplicates() > 0) sweep_.Hurry(picture_);
  for (Track& track : tracks_) {
    if (!track.live) continue;
    const PersonBox next = NextBox(track.box, track.result.next_box);
    // A map over another box does not continue the history.
    if (next.center_x != track.box.center_x || next.center_y != track.box.center_y ||
        next.side != track.box.side) {
      track.filter.Restart();
    }
    track.box = next;
  }
  // The detector looks for people when its schedule says, sooner when the
  // selfie map shows someone no track covers, or (unless it is patient)
  // when nobody is followed.
  evidence_.Find(selfie_prob);
  const auto covered = [this](float x, float y) { return Covered(x, y, false); };
  const int uncovered = evidence_.Uncovered(covered);
  const bool detector_due = schedule_.Due(picture_, uncovered, people()) && people() < kMaxPeople;
  if (detector_due) {
    const int people_before = people();
    int first_view, last_view;
    schedule_.Start(picture_, &first_view, &last_view);
    for (int view = first_view; view < last_view; ++view) {
      if (!FindNewPeople(src_bgra, src_stride, view, lite, error)) return false;
    }
    schedule_.Finish(people() > people_before, uncovered, people());
  }
  if (!FindSweptPeople(src_bgra, src_stride, lite, detector_due, error)) return false;
  DropDuplicates();
  bool probed = false;
  if (!detector_due && !probe_->Swept(picture_) &&
      !ProbeOne(src_bgra, src_stride, &probed, error)) {
    return false;
  }
  // Regions of the selfie map without evidence of a person go; a person
  // followed on less evidence is shown once the region they stand in stays.
  if (!evidence_.Check(
          picture_, selfie_prob, probe_->Swept(picture_), detector_due || probed,
          [this](float x, float y) { return Covered(x, y, true); },
          [&](const RegionBox& region, bool* person, std::string* look_error) {
            return probe_->Sweep(picture_, src_bgra, src_stride, region, person, look_error);
          },
          [&](const RegionBox& region, bool* person, std::string* look_error) {
            return probe_->Look(src_bgra, src_stride, width_, height_, region, person, look_error);
          },
          error)) {
    return false;
  }
  for (Track& track : tracks_) {
    if (!track.live) continue;
    // Where the person's head and torso are: the nose, the shoulders' middle,
    // the box's centre (the selfie map often stops above the hips).
    const BodyLandmark& nose = track.result.landmarks[kNoseLandmark];
    const BodyLandmark& left = track.result.landmarks[kLeftShoulderLandmark];
    const BodyLandmark& right = track.result.landmarks[kRightShoulderLandmark];
    const float xs[] = {nose.x, (left.x + right.x) / 2, track.box.center_x};
    const float ys[] = {nose.y, (left.y + right.y) / 2, track.box.center_y};
    bool kept = false, gone = false;
    for (size_t i = 0; i < 3; ++i) {
      kept |= evidence_.KeptAt(xs[i], ys[i]);
      gone |= evidence_.GoneAt(xs[i], ys[i]);
    }
    if (kept) {
      track.evident = true;
    } else if (gone) {
      track.evident = false;
    }
    track.unshown = track.evident ? 0 : track.unshown + 1;
    float bottom = 0;
    track.head_gate = show_missed_heads_ && track.gate == 0 && !track.selfie_shows &&
                              UpperBodyGate(track.result, width_, height_, &bottom) == 0
                          ? MissedHeadGate(track.result,
                                           SelfieShare(track.result, selfie_prob, map_width_,
                                                       map_height_, width_, height_, kShareStep))
                          : 0;
    // The silhouette the next picture is matched against.
    track.shift.Capture(src_bgra, src_stride, width_, height_, track.result);
  }
  return true;
}

bool BodyTracker::LookAtPeople(const uint8_t* src_bgra, int src_stride, const float* selfie_prob,
                               bool lite, std::string* error) {
  // The people followed so far, where their landmarks put them: as many as
  // the cadence allows, those looked at longest ago first, so that three
  // people cost two looks a picture; the others keep their last map.
  std::array<Track*, kMaxPeople> looks{};
  int due_count = 0;
  const float rate = looks_per_picture_;
  const float slower = std::max(1.0f, 1.0f / std::max(rate, 0.01f));
  const float idle_every = static_cast<float>(kIdleEvery) * slower;
  const float unshown_limit = static_cast<float>(kUnshownLooks) * slower;
  const float shown_every = static_cast<float>(kShownEvery) * slower;
  for (Track& track : tracks_) {
    if (!track.live) continue;
    ++track.unseen;
    const auto unseen = static_cast<float>(track.unseen);
    bool due;
    if (track.selfie_shows) {
      // A body the selfie map shows adds nothing while it stays where it was.
      due = unseen >= shown_every || SelfieShare(track.result, selfie_prob, map_width_,
                                                 map_height_, width_, height_,
                                                 kShareStep) < kSelfieShows;
    } else {
      // A person shown without legs (head and torso: the selfie passes'
      // case) adds nothing, nor does one the selfie map misses while they
      // sit still, and one without evidence for long is not shown, so the
      // body model only checks on them now and then.
      const float moved = std::max(std::fabs(track.moved_x), std::fabs(track.moved_y)) *
                          BodyShift::kGrid / track.result.box.side;
      const bool idle = (track.gate == 0 && (track.head_gate == 0 || moved < kHeadMovedCells)) ||
                        static_cast<float>(track.unshown) > unshown_limit;
      due = !idle || unseen >= idle_every;
    }
    if (due) looks[static_cast<size_t>(due_count++)] = &track;
  }
  // An insertion sort: a few entries, no allocation, ties in track order.
  for (int i = 1; i < due_count; ++i) {
    for (int j = i;
         j > 0 && looks[static_cast<size_t>(j)]->unseen > looks[static_cast<size_t>(j - 1)]->unseen;
         --j) {
      std::swap(looks[static_cast<size_t>(j)], looks[static_cast<size_t>(j - 1)]);
    }
  }
  // The detector's round, or the keypoint model's sweep, costs about one
  // or two body looks: on the picture one is due by the clock, several
  // people share one look fewer, so that picture keeps to the others' time
  // (the one left out is looked at first next). Spread over pictures (a
  // share of one a picture), the looks keep off those pictures altogether.
  const bool round_next = (schedule_.DueByClock(picture_) || sweep_.Due(picture_)) &&
                          people() < kMaxPeople;
  look_credit_ = std::min(look_credit_ + rate, std::max(rate, 1.0f));
  int budget = static_cast<int>(look_credit_);
  if (round_next && rate < 1) {
    budget = 0;
  } else if (round_next && due_count > 1) {
    --budget;
  }
  budget = std::min(due_count, budget);
  look_credit_ -= static_cast<float>(budget);
  looks_again_ += budget;
  for (int i = 0; i < budget; ++i) {
    Track& track = *looks[static_cast<size_t>(i)];
    const int pictures = track.unseen;
    track.unseen = 0;
    track.moved_x = track.moved_y = 0;
    bool doubted = false;
    if (!Look(src_bgra, src_stride, track.box, lite && !track.full, &track.result, &doubted,
              error)) {
      return false;
    }
    track.live = track.result.presence >= kDropPresence;
    // Let go well inside the picture (not leaving it): lost, not gone.
    const float margin = track.box.side / 4;
    if (!track.live && track.box.center_x >= margin && track.box.center_y >= margin &&
        track.box.center_x <= static_cast<float>(width_) - margin &&
        track.box.center_y <= static_cast<float>(height_) - margin) {
      sweep_.Hurry(picture_);
    }
    track.full |= doubted && track.result.presence >= kKeepPresence;
    track.selfie_shows = rate < 1 && SelfieShare(track.result, selfie_prob, map_width_,
                                                 map_height_, width_, height_) >= kSelfieShows;
    // The gate rises at once and falls over a few pictures; where the
    // selfie map shows the body, it is off at once.
    const float gate = WholeBodyGate(track.result, width_, height_);
    track.gate = std::max(gate, track.gate + kGateStep * (gate - track.gate));
    if (track.gate < kGateOff || track.selfie_shows) track.gate = 0;
    track.filter.Apply(track.result.body.data());
    track.motion.Measure(track.result, pictures);
  }
  return true;
}

void BodyTracker::MoveUnseen(const uint8_t* src_bgra, int src_stride) {
  for (Track& track : tracks_) {
    if (!track.live || track.unseen == 0) continue;
    float pace_x, pace_y, dx, dy;
    track.motion.Pace(track.result, &pace_x, &pace_y);
    const bool found =
        track.shift.Find(src_bgra, src_stride, width_, height_, pace_x, pace_y, &dx, &dy);
    if (!found) dx = pace_x, dy = pace_y;
    // How far the body moved since the last look, noise and all: a still
    // person's jitter cancels out, a slow one's drift adds up.
    track.moved_x += dx;
    track.moved_y += dy;
    if (found && track.head_gate > 0) {
      // A head and shoulders shown for want of a selfie region holds still
      // for a shift under kHeadStillShift cells: under sensor noise a still
      // one's silhouette jittered by half a pixel, and the mask flickered
      // (0.0029 against 0.0011 levels a picture); one moving 6 pixels a
      // picture shifts 5 to 7.
      const float still = kHeadStillShift * track.result.box.side / BodyShift::kGrid;
      if (std::fabs(dx) < still && std::fabs(dy) < still) dx = dy = 0;
    }
    ShiftLook(dx, dy, &track.result);
  }
}

int BodyTracker::DropDuplicates() {
  int dropped = 0;
  // Two tracks on one person (converged, or one found again in a box of
  // another size): their boxes match, their noses meet, or their bodies
  // mostly overlap. The one that sees a whole body stays, else the more
  // sure one, else the one whose box fits its landmarks best.
  const auto same = [](const Track& a, const Track& b) { return SameBody(a.result, b.result); };
  const auto better = [](const Track& a, const Track& b) {
    if ((a.gate > 0) != (b.gate > 0)) return a.gate > 0;
    if (std::fabs(a.result.presence - b.result.presence) > kSurer) {
      return a.result.presence > b.result.presence;
    }
    return Misfit(a.result) <= Misfit(b.result);
  };
  // Each pair once: the match is symmetric, and of a pair that matches one
  // is let go at its first meeting.
  for (size_t i = 0; i < tracks_.size(); ++i) {
    for (size_t j = i + 1; j < tracks_.size(); ++j) {
      Track& a = tracks_[i];
      Track& b = tracks_[j];
      if (!a.live || !b.live || !same(a, b)) continue;
      Track& keep = better(a, b) ? a : b;
      Track& drop = &keep == &a ? b : a;
      drop.live = false;
      ++dropped;
      keep.evident |= drop.evident;
      // Where the detector found the one dropped, it finds the one kept.
      keep.found_at[1] = drop.found_at[0];
    }
  }
  return dropped;
}

}  // namespace orvane::engine
