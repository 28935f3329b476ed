#pragma once

// Looks for evidence of a person in a region of the selfie map: the sweep,
// the people the multi-person keypoint model finds in the whole picture
// (one run serves all regions of a picture, and the body tracker's search
// for people to follow) and, on a large picture, in its four corner tiles;
// and a closer look, the body model in boxes padded alike around the
// region, then the face detector in a square at the region's top, where a
// head and shoulders' face is (for a region the picture's left or right
// edge cuts, also in a square centred on that edge with the picture
// mirrored beyond it, which makes a face cut in half whole).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/face_detector.h"
#include "orvane/engine/models/multi_person_detector.h"
#include "orvane/engine/pipeline/person_evidence.h"

namespace orvane::engine {

class PersonProbe {
 public:
  // The keypoint model's input: kSweepLongSide on its long side (or the
  // picture's own, when shorter), the short side of the picture's shape,
  // both rounded up to the model's step. At 384 x 288
  // the model finds 42 of the 50 people of the street scene's frames (40 to
  // 110 px tall in 768 x 576) at kCandidateScore, 28 of them at 256 x 192;
  // at 512 x 384, 43 at about twice the cost (54 against 30 ms).
  static constexpr int kSweepLongSide = 384;
  // The sweep keeps people scoring at least kCandidateScore (candidates for
  // closer looks); those scoring kSweepScore are people. At the picture's
  // shape the 39 person-free photos of the quality tests score at most 0.19
  // (a butterfly); 42 of the street's 50 people 0.15 to 0.48, 35 of them at
  // least 0.2. Letterboxed into an input of another shape the butterfly
  // scored 0.31, and at 256 x 256 a water splash 0.21.
  static constexpr float kCandidateScore = 0.15f;
  static constexpr float kSweepScore = 0.2f;
  // A picture whose long side is at least kTiledLongSide (the whole sweep
  // halves it or more) is also swept in four tiles, one at each corner,
  // kTileShare of its sides each and of its shape, so one input serves
  // them. People grow 1.7 times: the model then finds 48 of the street's 50
  // people (the two it misses mostly hidden), against 43 in the whole
  // picture, where it also keeps at most six. Objects grow too: over the
  // person-free photos tiles scored up to 0.25 (a rocket), so a tile's
  // people are people from kTileSweepScore (42 of the street's 50).
  static constexpr int kTiledLongSide = 2 * kSweepLongSide;
  static constexpr float kTileShare = 0.6f;
  static constexpr float kTileSweepScore = 0.3f;
  static constexpr int kTiles = 4;

  // Builds the probe's face detector into *probe, which looks with `body`
  // too (it must outlive the probe); null there on failure. The keypoint
  // model is built by Restart. Allocates.
  static Status Create(BodySegmenter* body, std::unique_ptr<PersonProbe>* probe);

  // Starts a new sequence of width x height pictures: the next sweep runs
  // afresh, whatever its picture's number. Builds the keypoint model when
  // the input this shape needs changed. Allocates.
  Status Restart(int width, int height);

  // The views a sweep looks at: the whole picture (view 0), then the tiles
  // of a large picture (1 to kTiles).
  int views() const { return tiled_ ? 1 + kTiles : 1; }
  // The score at which a person found in `view` is a person.
  static float SureScore(int view) { return view == 0 ? kSweepScore : kTileSweepScore; }

  // The people scoring kCandidateScore whom the keypoint model finds in
  // view `view` of picture `picture` of the sequence (a BGRA picture of the
  // size given to Restart, rows src_stride bytes apart), best first, in
  // picture pixels, into *people; the model runs on the first call for a
  // view of a picture. False with *error set when the model fails.
  bool People(int64_t picture, int view, const uint8_t* src_bgra, int src_stride,
              std::span<const KeypointPerson>* people, std::string* error);

  // Whether the whole picture `picture` of the sequence has been swept.
  bool Swept(int64_t picture) const { return swept_[0] == picture; }

  // Whether a person whom the keypoint model finds in picture `picture` of
  // the sequence (as for People: the whole picture, and the tiles swept on
  // it), scoring their view's SureScore, holds the centre of `region`, into
  // *person. False with *error set when the model fails.
  bool Sweep(int64_t picture, const uint8_t* src_bgra, int src_stride, const RegionBox& region,
             bool* person, std::string* error);

  // Whether the body model, or else the face detector, finds a person in
  // `region` of the picture, into *person. False with *error set when a
  // model fails.
  bool Look(const uint8_t* src_bgra, int src_stride, int width, int height, const RegionBox& region,
            bool* person, std::string* error);

  // Whether the body model finds a person in every box around `region`,
  // into *person.
  bool BodyFinds(const uint8_t* src_bgra, int src_stride, int width, int height,
                 const RegionBox& region, bool* person, std::string* error);

 private:
  PersonProbe(BodySegmenter* body, std::unique_ptr<FaceDetector> faces);

  // Whether a face in the square of side n at (x, y) meets the box (x0, y0)
  // to (x1, y1), into *person.
  bool FaceIn(const uint8_t* src_bgra, int src_stride, int x, int y, int n, float x0, float y0,
              float x1, float y1, bool* person, std::string* error);
  // Whether a face meets the region in the square of side n at row y
  // centred on column `edge` of the picture (0 or width), the picture
  // mirrored beyond that edge, into *person.
  bool MirroredFaceIn(const uint8_t* src_bgra, int src_stride, int width, int edge, int y, int n,
                      const RegionBox& region, bool* person, std::string* error);
  // Whether a face is in the square at the region's top, into *person.
  bool FaceFinds(const uint8_t* src_bgra, int src_stride, int width, int height,
                 const RegionBox& region, bool* person, std::string* error);

  // The picture rectangle of a view.
  void ViewRect(int view, int* x, int* y, int* w, int* h) const;

  BodySegmenter* body_;
  std::unique_ptr<MultiPersonDetector> sweeper_;
  std::unique_ptr<FaceDetector> faces_;
  BodyResult result_;
  int width_ = 0;  // the sequence's picture size
  int height_ = 0;
  bool tiled_ = false;  // the picture is swept in tiles too
  // Per view, the people of its last sweep in picture pixels, and the
  // picture it ran on (0: none).
  std::array<std::vector<KeypointPerson>, 1 + kTiles> people_;
  std::array<int64_t, 1 + kTiles> swept_{};
  std::vector<FaceDetection> found_faces_;
  std::vector<uint8_t> mirrored_;  // BGRA square for MirroredFaceIn
};

}  // namespace orvane::engine
