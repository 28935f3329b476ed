/*
 * Turns the network's raw anchor outputs into a short list of people in picture pixels. Create
 * accepts a network only when its shapes match the constants here, and the constructor then lays
 * out the anchor centres that decoding depends on. Detect letterboxes the picture, runs the
 * network, decodes the confident anchors into candidates and merges those that overlap. The
 * candidates and the placement are members reused from call to call, so calls to Detect on one
 * detector must not run at once.
 */
#include "orvane/engine/models/person_detector.h"

#include <algorithm>
#include <cmath>

#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/limits.h"

namespace orvane::engine {

namespace {

constexpr int kInputSize = 224;
constexpr int kAnchors = 2254;
constexpr int kValuesPerAnchor = 12;  // box x, y, w, h, then 4 keypoints x, y
constexpr size_t kBoxesOutput = 0;
constexpr size_t kScoresOutput = 1;
// Anchor grids: stride and anchors per cell (the three 32-stride layers share a grid).
constexpr int kGridStrides[] = {8, 16, 32};
constexpr int kAnchorsPerCell[] = {2, 2, 6};
constexpr float kMinScore = 0.5f;
constexpr float kScoreClip = 100.0f;
constexpr float kOverlap = 0.3f;  // IoU above which two detections are one person

// Intersection over union of two x0, y0, x1, y1 boxes. The early return matters for boxes apart on
// both axes, where two negative sides would multiply to a positive area. Two unit squares half a
// side apart give 0.5 / 1.5 = 0.33, just enough to merge.
float Overlap(const float* a, const float* b) {
  const float w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const float h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  if (w <= 0 || h <= 0) return 0;
  const float inter = w * h;
  const float uni = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace

Status PersonDetector::Create(std::unique_ptr<PersonDetector>* detector) {
  detector->reset();
  std::unique_ptr<Network> network;
  if (Status status = Network::CreateMultiOutput(PoseDetectorModel(), &network); !status.ok()) {
    return status;
  }
  // Detect indexes the outputs through raw pointers using these constants, so another shape would
  // make it read wrong values or run past the end.
  const bool ok = network->input_width() == kInputSize && network->input_height() == kInputSize &&
                  network->output_count() == 2 &&
                  network->output_shape(kBoxesOutput) ==
                      std::vector<int>{1, kAnchors, kValuesPerAnchor} &&
                  network->output_shape(kScoresOutput) == std::vector<int>{1, kAnchors, 1};
  if (!ok) {
    return {ErrorCode::kUnsupported,
            "person detector: the model of input " + std::to_string(network->input_width()) +
                "x" + std::to_string(network->input_height()) + " and " +
                std::to_string(network->output_count()) + " outputs lacks the " +
                std::to_string(kInputSize) + "x" + std::to_string(kInputSize) +
                " input or the anchor outputs"};
  }
  detector->reset(new PersonDetector(std::move(network)));
  return {};
}

PersonDetector::PersonDetector(std::unique_ptr<Network> network) : network_(std::move(network)) {
  for (size_t layer = 0; layer < std::size(kGridStrides); ++layer) {
    // Rounded up, giving 28, 14 and 7 cells a side: 28 * 28 * 2 + 14 * 14 * 2 + 7 * 7 * 6 = 2254,
    // which is kAnchors. Detect pairs anchor i with output row i, so the nesting order of these
    // loops must stay.
    const int cells = (kInputSize + kGridStrides[layer] - 1) / kGridStrides[layer];
    for (int y = 0; y < cells; ++y) {
      for (int x = 0; x < cells; ++x) {
        for (int a = 0; a < kAnchorsPerCell[layer]; ++a) {
          anchor_x_.push_back((static_cast<float>(x) + 0.5f) / static_cast<float>(cells));
          anchor_y_.push_back((static_cast<float>(y) + 0.5f) / static_cast<float>(cells));
        }
      }
    }
  }
  // Each anchor yields at most one candidate, so push_back in Detect never reallocates.
  candidates_.reserve(kAnchors);
  placement_.Reserve(kMaxPictureSide, kMaxPictureSide, kInputSize);
}

bool PersonDetector::Detect(const uint8_t* src_bgra, int src_stride, int width, int height,
                            std::vector<PersonDetection>* people, std::string* error) {
  people->clear();
  // Letterbox: the whole picture, aspect kept, centred; black bars read -1,
  // as the model takes values in [-1, 1].
  const Letterbox letterbox =
      PlaceLetterboxed(placement_, src_bgra, src_stride, width, height, *network_, -1.0f, true);
  if (!RunModel(*network_, "person detector: ", error)) return false;

  // Decodes the anchors that see a person.
  const float* values = network_->output(kBoxesOutput);
  const float* scores = network_->output(kScoresOutput);
  candidates_.clear();
  for (int i = 0; i < kAnchors; ++i) {
    const float score = Sigmoid(std::clamp(scores[i], -kScoreClip, kScoreClip));
    // A logit of 0 gives exactly 0.5 and is kept.
    if (score < kMinScore) continue;
    const float* v = values + static_cast<size_t>(i) * kValuesPerAnchor;
    // Offsets are in input pixels from the anchor's centre: 22.4 at an anchor of 0.5 gives 22.4 /
    // 224 + 0.5 = 0.6. Sizes are not relative to the anchor.
    const float cx = v[0] / kInputSize + anchor_x_[static_cast<size_t>(i)];
    const float cy = v[1] / kInputSize + anchor_y_[static_cast<size_t>(i)];
    const float w = v[2] / kInputSize;
    const float h = v[3] / kInputSize;
    Candidate c{score, {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}, {}};
    for (int k = 0; k < 2; ++k) {
      c.keypoints[2 * k] = v[4 + 2 * k] / kInputSize + anchor_x_[static_cast<size_t>(i)];
      c.keypoints[2 * k + 1] = v[5 + 2 * k] / kInputSize + anchor_y_[static_cast<size_t>(i)];
    }
    candidates_.push_back(c);
  }
  // The merging below relies on this order: the first candidate not yet taken is the most
  // confident one left.
  std::sort(candidates_.begin(), candidates_.end(),
            [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  // Weighted suppression: each person is the score-weighted mean of the
  // candidates that overlap its most confident one.
  const auto to_picture_x = [&](float n) {
    return letterbox.PictureX(n * kInputSize);
  };
  const auto to_picture_y = [&](float n) {
    return letterbox.PictureY(n * kInputSize);
  };
  for (size_t i = 0; i < candidates_.size() && people->size() < kMaxPeople; ++i) {
    const Candidate& best = candidates_[i];
    if (best.score <= 0) continue;  // merged into an earlier person
    float weight = 0;
    float box[4] = {}, keypoints[4] = {};
    for (size_t j = i; j < candidates_.size(); ++j) {
      Candidate& other = candidates_[j];
      // Compared with the best candidate's own box, not the running mean, so a group cannot drift
      // along a chain of neighbours.
      if (other.score <= 0 || Overlap(best.box, other.box) <= kOverlap) continue;
      weight += other.score;
      for (int k = 0; k < 4; ++k) {
        box[k] += other.score * other.box[k];
        keypoints[k] += other.score * other.keypoints[k];
      }
      // Zero marks a candidate as taken. The best keeps its score because person.score reads it
      // through the reference after this loop.
      if (j != i) other.score = 0;
    }
    for (int k = 0; k < 4; ++k) {
      box[k] /= weight;
      keypoints[k] /= weight;
    }
    PersonDetection person;
    person.score = best.score;
    person.x0 = to_picture_x(box[0]);
    person.y0 = to_picture_y(box[1]);
    person.x1 = to_picture_x(box[2]);
    person.y1 = to_picture_y(box[3]);
    const float hx = to_picture_x(keypoints[0]), hy = to_picture_y(keypoints[1]);
    const float sx = to_picture_x(keypoints[2]), sy = to_picture_y(keypoints[3]);
    person.body_box = BoxFromAlignment(hx, hy, sx, sy);
    people->push_back(person);
  }
  return true;
}

}  // namespace orvane::engine
