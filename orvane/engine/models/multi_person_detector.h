#pragma once

// Finds people seen from any side, and small, with the multi-person keypoint
// model (a TensorFlow.js graph read by runtime/tfjs_graph_reader.h). The
// picture is letterboxed into the chosen input; the network gives, on a grid
// of a quarter of the input, person centres, box sizes and offsets, keypoints
// regressed from each centre, keypoint heatmaps and their offsets. The
// decoding is ours: the strongest local maxima of the centres are the people;
// each keypoint is the heatmap's best cell inside the person's box, weighted
// by its closeness to the regressed keypoint; a person's score is its centre
// score times the mean of its keypoints' scores over kKeypointFloor.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/models/model_io.h"
#include "orvane/engine/runtime/network.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

// The model's keypoints: nose, eyes (left, right), ears, shoulders, elbows,
// wrists, hips, knees, ankles, each pair left then right.
inline constexpr int kPersonKeypoints = 17;

struct PersonKeypoint {
  float x = 0;  // picture pixels
  float y = 0;
  float score = 0;  // heatmap probability, weighted by closeness to the regressed point
};

struct KeypointPerson {
  float score = 0;  // centre probability times the mean score of the keypoints that count
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // box in picture pixels
  std::array<PersonKeypoint, kPersonKeypoints> keypoints{};
};

class MultiPersonDetector {
 public:
  // The model's most people per picture (its decoding keeps six centres).
  static constexpr int kMaxPeople = 6;
  // Keypoints scoring at most this do not count towards a person's score
  // (the model's own decoding threshold).
  static constexpr float kKeypointFloor = 0.126953125f;
  // A min_score that keeps people and drops what is none: twelve person-free
  // photos score at most 0.162 at inputs of 256x192 to 512x384. People 70 to
  // 145 px tall in a 768x576 street seen from a first floor score 0.24 to
  // 0.48 at 512x384, but many of them under 0.2 at 256x192: small people
  // need the larger inputs.
  static constexpr float kMinScore = 0.2f;
  // Input sides: multiples of the network's coarsest stride, 32, up to 1024.
  static constexpr int kInputStep = 32;
  static constexpr int kMaxInputSide = 1024;

  // Builds the network for an input_width x input_height picture (multiples
  // of kInputStep, at most kMaxInputSide) into *detector; null there on
  // failure. Larger inputs find smaller people and cost more.
  static Status Create(int input_width, int input_height,
                       std::unique_ptr<MultiPersonDetector>* detector);

  // Finds up to kMaxPeople people scoring at least min_score in a BGRA
  // picture (rows src_stride bytes apart), best first, into *people (filled
  // without allocating when its capacity is kMaxPeople: see reserve_people).
  // False with *error set when inference fails.
  bool Detect(const uint8_t* src_bgra, int src_stride, int width, int height, float min_score,
              std::vector<KeypointPerson>* people, std::string* error);

  static void reserve_people(std::vector<KeypointPerson>* people) { people->reserve(kMaxPeople); }

  int input_width() const { return network_->input_width(); }
  int input_height() const { return network_->input_height(); }

 private:
  explicit MultiPersonDetector(std::unique_ptr<Network> network);

  // One centre kept by the decoding: grid cell, score, box, regressed keypoints.
  struct Centre {
    int cell = 0;
    float score = 0;
    float box[4] = {};  // y0, x0, y1, x1 in grid cells, clipped to the grid
    float keypoints[2 * kPersonKeypoints] = {};  // y, x in grid cells
  };

  int FindCentres(Centre* centres) const;
  void Decode(const Centre* centres, int count, KeypointPerson* people) const;

  std::unique_ptr<Network> network_;
  int grid_w_ = 0;
  int grid_h_ = 0;
  InputPlacement placement_;
  // Per centre and keypoint: the closeness weights along rows and columns.
  std::vector<float> row_weights_, column_weights_;
};

}  // namespace orvane::engine
