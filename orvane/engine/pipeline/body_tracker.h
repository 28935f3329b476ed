#pragma once

// Follows up to kMaxPeople people over a sequence of pictures and brings
// their whole bodies into the mask. The person detector finds new people on
// the first picture (in the whole picture, in squares along a wide or tall
// picture's long side, and in smaller tiles for distant people), then in one
// of those views at a time every kDetectEvery pictures, and sooner when
// nobody is followed or the selfie map shows a sizeable region that no
// followed person covers (less and less soon while the runs find nobody).
// With a selfie network given, the selfie model also looks at each of those
// views but the whole picture, for people whose face the detector misses: a
// whole body that both models see is followed too.
// A followed person is looked at where the previous picture's landmarks put
// them (two people a picture at most, one on a picture where the detector
// runs), and let go when the body model no longer finds them there. One
// person gets the full body model; several get the lite one, except those
// it doubts. Regions of the selfie map where neither the body model nor the
// detector finds anyone are dropped.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/image/regions.h"
#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/model_io.h"
#include "orvane/engine/models/person_detector.h"
#include "orvane/engine/pipeline/body_merge.h"
#include "orvane/engine/pipeline/crop_tracker.h"
#include "orvane/engine/pipeline/temporal_filter.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

class BodyTracker {
 public:
  static constexpr int kMaxPeople = 3;

  // For one picture (BGRA, rows src_stride bytes apart) and the selfie
  // probability map stretched over it (map_width x map_height, rows back to
  // back): follows the people, looks for new ones when due, and runs the body
  // model on them. Builds the models on first use. False with *error set on
  // failure.
  // Regions of the selfie map where the body model finds nobody are cleared
  // from selfie_prob, and from the plane of the next Merge.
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

  // Into a probability plane spread over the last Follow's picture
  // (dst_width x dst_height, rows back to back): inside each whole body's
  // box, lowers what its model calls background, then raises its body,
  // gated by the person's presence.
  void Merge(float* dst_prob, int dst_width, int dst_height) const;

  // The raising half of Merge alone: each whole body, gated by presence,
  // as a floor under the plane.
  void Raise(float* dst_prob, int dst_width, int dst_height) const;

  // The selfie network to run on the detector's views (null: none). It
  // must outlive the tracker's use of it; Follow overwrites its input.
  void set_selfie(Network* selfie) { selfie_ = selfie; }

  // The number of people followed after the last Update, and their results.
  int people() const;
  const BodyResult* person(int i) const;

 private:
  // A region of the selfie map, in picture pixels.
  struct RegionBox {
    float x0, y0, x1, y1;
    float center_x, center_y;  // the mean of its cells' positions
    bool sizeable;
    bool rejected;
  };
  struct Track {
    bool live = false;
    PersonBox box;  // where to look in the next picture
    BodyResult result;
    TemporalFilter filter;  // of the body map while the box stays
    float gate = 0;         // presence-based weight of the body, smoothed over pictures
    int unseen = 0;         // pictures since the body model last looked
    bool full = false;      // the lite model doubts this person: the full one looks
    // Body boxes of the detector's that showed this person: the one it was
    // found in, and that of a second track on them that was dropped.
    std::array<PersonBox, 2> found_at{};
  };

  // Starts afresh for pictures and maps of these sizes; allocates.
  void Reset(int width, int height, int map_width, int map_height);
  // The detector's views of the picture: 0 the whole picture, then squares
  // of the short side along a wide or tall picture's long side, then smaller
  // tiles over the whole picture, in rows.
  int views() const;
  // View `view`'s rectangle: left, top, width and height, in pixels.
  void View(int view, int* x, int* y, int* side_x, int* side_y) const;
  int squares() const;
  int tile_side() const;  // 0 when the picture is too small for tiles
  int tiles_along(int length) const;
  // Adds the people the detector finds in `view` that no track covers.
  bool FindNewPeople(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                     std::string* error);
  // Runs the body model in `box` into *result: the full one, or the lite
  // one when `lite`, followed by the full one where the lite one doubts
  // (presence below kKeepPresence; *doubted is then set).
  bool Look(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
            BodyResult* result, bool* doubted, std::string* error);
  // Starts following the person the body model finds in `box` (with a
  // second look where its landmarks put them), when a track is free.
  // With `confirm` set (a box from the selfie look), only a whole body in
  // view that both models are sure of is followed.
  bool Acquire(const uint8_t* src_bgra, int src_stride, const PersonBox& box, bool lite,
               bool confirm, std::string* error);
  // Runs the selfie network on `view`, and acquires the people in its sure
  // person regions that no track covers.
  bool FindWithSelfie(const uint8_t* src_bgra, int src_stride, int view, bool lite,
                      std::string* error);
  // The share of the body of `result` (probability at least one half, in
  // the picture) that the last FindWithSelfie's look also sees.
  float SelfieAgreement(const BodyResult& result) const;
  // Whether a person is in `region`: the body model, then the detector.
  bool LookAtRegion(const uint8_t* src_bgra, int src_stride, const RegionBox& region,
                    bool lite, bool* person, std::string* error);
  // Looks at the selfie map's sizeable regions (of the last FindRegions) that
  // no track covers, and clears those where nobody is found, with their
  // half-sure rims, from the map.
  bool CheckRegions(const uint8_t* src_bgra, int src_stride, float* selfie_prob,
                    bool lite, std::string* error);
  // Lets go of one of two tracks that follow one person: the one without a
  // whole body in view, else the less sure one, else the one whose box fits
  // its landmarks worse.
  void DropDuplicates();
  // Labels the person regions of the selfie map into region_boxes_.
  void FindRegions(const float* selfie_prob);
  // The selfie map's sizeable regions whose centre no track covers.
  int UncoveredRegions() const;
  // Whether a followed person stands at the picture point (x, y).
  bool Covered(float x, float y) const;

  std::unique_ptr<BodySegmenter> full_;
  std::unique_ptr<BodySegmenter> lite_;
  std::unique_ptr<PersonDetector> detector_;
  std::vector<PersonDetection> detections_;
  Network* selfie_ = nullptr;
  // The last selfie look at a view: the view, its taps, its regions.
  int look_x_ = 0, look_y_ = 0, look_width_ = 0, look_height_ = 0;
  InputPlacement look_placement_;
  RegionLabeller look_regions_;
  std::vector<RegionBox> look_boxes_;
  int since_detection_ = 0;   // pictures since the detector last ran
  int detect_soonest_ = 0;    // pictures before an early run for an uncovered region
  int fruitless_uncovered_ = 0;  // uncovered regions at the last run that found nobody
  bool first_search_ = true;  // the sequence's first search looks in every view
  int next_view_ = 0;
  std::array<Track, kMaxPeople> tracks_;
  int width_ = 0;
  int height_ = 0;
  int map_width_ = 0;
  int map_height_ = 0;
  RegionLabeller regions_;  // of the selfie map's person cells

  // Whether a look found a person in a region, until picture `until`.
  struct Verdict {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t until = 0;
    bool person = true;
  };
  std::vector<RegionBox> region_boxes_;
  BodyResult probe_;  // the body model's look at a region
  std::array<Verdict, 8> verdicts_{};
  std::vector<uint8_t> rejected_cells_;  // per selfie map cell: 1 in a rejected region
  bool any_rejected_ = false;            // some cell of rejected_cells_ is 1
  // Per selfie map cell, the person region it belongs to: none, a rejected
  // one or one that stays; and the search's queue of cells.
  static constexpr uint8_t kNoOwner = 0, kGone = 1, kKept = 2;
  std::vector<uint8_t> owner_;
  std::vector<int> queue_;
  int64_t picture_ = 0;                  // pictures of this sequence
  bool first_check_ = true;
  int since_check_ = 0;  // pictures since a region was last looked at
};

}  // namespace orvane::engine
