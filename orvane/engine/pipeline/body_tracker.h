#pragma once

// Follows up to kMaxPeople whole people over a sequence of pictures. The
// person detector finds new people when its schedule says (see
// DetectionSchedule); with a selfie network given, the selfie model also
// looks at each of the detector's views but the whole picture for people
// whose face the detector misses (see SelfieSearch): a whole body that both
// models see is followed too. The keypoint model sweeps the picture for
// people seen from any side or small (see PeopleSweep); the body model takes
// them up at the looks' cadence. Between looks a followed person's body
// follows their silhouette from picture to picture (see BodyShift). A
// followed person is looked at where the previous picture's landmarks put
// them, as many a picture as the cadence allows (one fewer when the
// detector's run is due by the clock and several people are due), and let
// go when the body model no longer finds them there. One person gets the
// full body model; several get the lite one, except those it doubts.
// Regions of the selfie map where neither the body model nor the detector
// finds anyone are dropped (see PersonEvidence).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/person_detector.h"
#include "orvane/engine/pipeline/body_merge.h"
#include "orvane/engine/pipeline/body_motion.h"
#include "orvane/engine/pipeline/body_shift.h"
#include "orvane/engine/pipeline/crop_tracker.h"
#include "orvane/engine/pipeline/detection_schedule.h"
#include "orvane/engine/pipeline/people_sweep.h"
#include "orvane/engine/pipeline/person_evidence.h"
#include "orvane/engine/pipeline/person_probe.h"
#include "orvane/engine/pipeline/selfie_search.h"
#include "orvane/engine/pipeline/temporal_filter.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

class BodyTracker {
 public:
  static constexpr int kMaxPeople = 8;

  // Body model looks a picture at the people followed, on average (2 by
  // default): a share of one spreads the looks over pictures, none on a
  // picture the detector runs on, and leaves a body that the selfie map
  // already shows to the map (not in view, looked at seldom).
  void set_looks_per_picture(float looks) { looks_per_picture_ = looks; }

  // Builds the models unless they are built: Follow does on first use,
  // this ahead of the first picture. False with *error set on failure (short
  // of memory: Follow tries again).
  bool BuildModels(std::string* error);

  // For one picture (BGRA, rows src_stride bytes apart) and the selfie
  // probability map stretched over it (map_width x map_height, rows back to
  // back): follows the people, looks for new ones when due, and runs the
  // body model on them. A new size starts a new sequence. Builds the models
  // on first use. Regions of the selfie map where nobody is found are
  // cleared from selfie_prob (and from planes given to ClearGone).
  // False with *error set on failure.
  bool Follow(const uint8_t* src_bgra, int src_stride, int width, int height,
              float* selfie_prob, int map_width, int map_height, std::string* error);

  // Whether most of the picture rectangle (x, y, width, height) lies in the
  // box of a whole body in view after the last Follow: that body's model
  // sees what a closer selfie look at it would.
  bool Explains(float x, float y, float width, float height) const;

  // The people followed whose legs are out of view (head and shoulders,
  // whom the selfie passes show): a rectangle around each one's visible
  // landmarks, grown down to take in the torso, into *heads. Returns their count.
  int HeadsAndShoulders(std::array<Rect, kMaxPeople>* heads) const;

  // The whole bodies in view after the last Follow, gated by presence, and
  // the bodies above the hips of people whose legs something in the picture
  // hides, into *bodies. Returns their count.
  int BodiesInView(std::array<BodyInView, kMaxPeople>* bodies) const;

  // After `count` bodies from BodiesInView, the heads and shoulders
  // followed (legs out of view) of whose body the selfie map shows little
  // after the last Follow, gated by presence (see MissedHeadGate), into
  // *bodies, when set_show_missed_heads is on. Returns the new count.
  int HeadsTheMapMisses(std::array<BodyInView, kMaxPeople>* bodies, int count) const;

  // Clears the regions that went at the last Follow from a probability
  // plane spread over its picture (dst_width x dst_height, rows back to back).
  void ClearGone(float* dst_prob, int dst_width, int dst_height) const {
    evidence_.ClearGone(dst_prob, dst_width, dst_height);
  }

  // The selfie network to run on the detector's views (null: none). It
  // must outlive the tracker's use of it; Follow overwrites its input.
  void set_selfie(Network* selfie) { selfie_ = selfie; }

  // Whether the bodies of heads and shoulders that the selfie map misses
  // are shown (HeadsTheMapMisses) and so looked at as often as whole
  // bodies: where the selfie map is the only closer look.
  void set_show_missed_heads(bool show) { show_missed_heads_ = show; }

  // The number of people followed after the last Follow, and their results.
  int people() const;
  const BodyResult* person(int i) const;

  // How often the body model looked again at the people followed (the
  // looks that take someone up not counted) since the sequence began.
  int64_t looks_again() const { return looks_again_; }

 private:
  struct Track {
    bool live = false;
    PersonBox box;  // where to look in the next picture
    BodyResult result;
    TemporalFilter filter;  // of the body map while the box stays
    float gate = 0;         // presence-based weight of the body, smoothed over pictures
    float head_gate = 0;    // weight of a head and shoulders' body the selfie map misses
    int unseen = 0;         // pictures since the body model last looked
    float moved_x = 0, moved_y = 0;  // how far the body moved since that look, in pixels
    BodyMotion motion;  // the person's pace: the body moves on with it between looks
    BodyShift shift;    // the person's silhouette: the body follows it between looks
    bool full = false;     // the lite model doubts this person: the full one looks
    bool evident = false;  // there is evidence of a person: the body is shown
    int64_t probe_at = 0;  // the picture from which the probe looks for it (0: never)
    int unshown = 0;       // pictures in a row without evidence
    bool selfie_shows = false;  // the selfie map shows the body already: it adds nothing
    // Body boxes of the detector's that showed this person: the one it was
    // found in, and that of a second track on them that was dropped.
    std::array<PersonBox, 2> found_at{};
  };

  // The box to look at next: the current one while the landmarks' box stays
  // near it, so that the body map does not shift with landmark noise.
  static PersonBox NextBox(const PersonBox& current, const PersonBox& next);
  // Starts afresh for pictures and maps of these sizes; allocates.
  void Reset(int width, int height, int map_width, int map_height);
  // Looks again at the people followed, within the picture's budget of looks.
  bool LookAtPeople(const uint8_t* src_bgra, int src_stride, const float* selfie_prob, bool lite,
                    std::string* error);
  // Adds the people the detector finds in `view` that no track covers.
  bool FindNewPeople(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                     std::string* error);
  // Sweeps for people when due (not on a picture the detector ran on, but
  // the first) and takes up the sweep's candidates: at most one a picture at
  // the looks' cadence, none on the sweep's or the detector's picture, all
  // on a sequence's first picture.
  bool FindSweptPeople(const uint8_t* src_bgra, int src_stride, bool lite, bool detector_ran,
                       std::string* error);
  // Shows the people followed whose hips lie in the box of a person the
  // sweep is sure of (scoring sure_score).
  void ConfirmSwept(std::span<const KeypointPerson> people, float sure_score);
  // Runs the selfie search on `view`, and acquires the people in its
  // candidate regions that no track covers.
  bool FindWithSelfie(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                      std::string* error);
  // Runs the body model in `box` into *result: the full one, or the lite
  // one when `lite`, followed by the full one where the lite one doubts
  // (presence below kKeepPresence; *doubted is then set).
  bool Look(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
            BodyResult* result, bool* doubted, std::string* error);
  // Who proposed a box to look for a person in.
  enum class Proposal {
    kDetector,
    kSelfieSearch,
    kSweep,      // the people sweep, scoring PersonProbe::kSweepScore, short of sure
    kSweepSure,  // the people sweep, scoring its view's sure score
    kSweepWeak,  // the people sweep, scoring under PersonProbe::kSweepScore
  };
  // Starts following the person the body model finds in `box` (with a
  // second look where its landmarks put them), when a track is free.
  // From the selfie search, only a whole body in view that both models are
  // sure of is followed.
  // A person is shown (evident) when the selfie search's confirmation, a
  // sure sweep or the body model's looks around them show a person (see
  // PersonProbe), or once the evidence of people keeps the region they
  // stand in; not while it drops that region.
  bool Acquire(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
               Proposal proposal, std::string* error);
  // Looks for evidence of the one person followed without it whose probe
  // is due longest, in boxes around them (see PersonProbe::BodyFinds); on
  // a picture that runs neither the detector nor the sweep, the cost of a
  // few looks; *probed says whether it looked.
  bool ProbeOne(const uint8_t* src_bgra, int src_stride, bool* probed, std::string* error);
  // Moves the people not looked at on this picture on: where their
  // silhouette went since the previous picture, else by their pace.
  void MoveUnseen(const uint8_t* src_bgra, int src_stride);
  // Lets go of one of two tracks that follow one person: the one without a
  // whole body in view, else the less sure one, else the one whose box fits
  // its landmarks worse. Returns how many went.
  int DropDuplicates();
  // Whether a followed person (with evidence, when evident_only) stands at
  // the picture point (x, y).
  bool Covered(float x, float y, bool evident_only) const;

  std::unique_ptr<BodySegmenter> full_;
  std::unique_ptr<BodySegmenter> lite_;
  std::unique_ptr<PersonDetector> detector_;
  std::vector<PersonDetection> detections_;
  Network* selfie_ = nullptr;
  float looks_per_picture_ = 2;
  bool show_missed_heads_ = false;
  int width_ = 0;
  int height_ = 0;
  int map_width_ = 0;
  int map_height_ = 0;

  // Carried from picture to picture: the sequence's picture number (1 on its
  // first picture), the people followed, the detector's schedule and the
  // evidence of people in the selfie map's regions.
  int64_t picture_ = 0;
  float look_credit_ = 0;     // looks owed by the cadence, spent one a look
  int64_t looks_again_ = 0;   // see looks_again()
  float acquire_credit_ = 0;  // the sweep's candidates owed a look, at most one
  std::array<Track, kMaxPeople> tracks_;
  DetectionSchedule schedule_;
  PeopleSweep sweep_;
  PersonEvidence evidence_;

  SelfieSearch search_;
  std::unique_ptr<PersonProbe> probe_;  // looks at regions for evidence
};

}  // namespace orvane::engine
