/*
 * Finds up to kMaxPeople people in one network run, each with a box, keypoints and a score. Create
 * builds the network from a graph cut ahead of its own decoding, and Detect does that decoding
 * here: it runs the letterboxed picture, has FindCentres pick the peaks of the centre map, and
 * fills a box and closeness weights for each peak. Decode compares people with one another, so all
 * boxes and weights must be ready before it starts. Detect overwrites the weight tables and the
 * network's input, so calls on one detector must not overlap.
 */
#include "orvane/engine/models/multi_person_detector.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "orvane/engine/limits.h"
#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/runtime/model_reader.h"
#include "orvane/engine/runtime/tfjs_graph_reader.h"

namespace orvane::engine {

namespace {

// The grid is a quarter of the input along each axis.
constexpr int kGridStride = 4;
// The graph's nodes we cut it at, before its decoding: the model's outputs in
// this order, with their channels.
enum Output : size_t { kCentres, kBoxSizes, kBoxOffsets, kRegressed, kHeatmaps, kOffsets };
constexpr std::string_view kOutputNodes[] = {
    "StatefulPartitionedCall/Sigmoid",
    "StatefulPartitionedCall/box_scale_0/conv2d_5/BiasAdd",
    "StatefulPartitionedCall/box_offset_0/conv2d_6/BiasAdd",
    "StatefulPartitionedCall/kpt_regress_0/conv2d_8/BiasAdd",
    "StatefulPartitionedCall/Sigmoid_1",
    "StatefulPartitionedCall/kpt_offset_0/conv2d_9/BiasAdd",
};
// Positions and sizes take two channels, the vertical value before the horizontal one; centres and
// heatmaps take one per map.
constexpr int kOutputChannels[] = {
    1, 2, 2, 2 * kPersonKeypoints, kPersonKeypoints, 2 * kPersonKeypoints};
// The graph's decoding constants: centres are maxima of a 5x5 window (within
// its tolerance); a keypoint's closeness weight is exp(-d^2 / (kSpread *
// the grid's short side)), d in cells.
constexpr int kCentreWindow = 5;
constexpr float kCentreTolerance = 1.0132789611816406e-06f;
constexpr float kSpread = 0.300048828125f;

}  // namespace

// Clears *detector before the first check, so it stays null on each failure. The shape check at
// the end is what lets FindCentres and Decode index the raw outputs without bounds checks of their
// own.
Status MultiPersonDetector::Create(int input_width, int input_height,
                                   std::unique_ptr<MultiPersonDetector>* detector) {
  detector->reset();
  const auto side_ok = [](int side) {
    return side >= kInputStep && side <= kMaxInputSide && side % kInputStep == 0;
  };
  if (!side_ok(input_width) || !side_ok(input_height)) {
    return {ErrorCode::kUnsupported,
            "multi-person detector: input " + std::to_string(input_width) + "x" +
                std::to_string(input_height) + " must have sides that are multiples of " +
                std::to_string(kInputStep) + " up to " + std::to_string(kMaxInputSide)};
  }
  const std::span<const uint8_t> graph = MultiposeGraphModel();
  TfjsGraphOptions options;
  options.input_width = input_width;
  options.input_height = input_height;
  options.input_scale = 255.0f;  // the placed picture is byte / 255; the graph reads bytes
  // Outputs are requested in the order of the Output enum, so its values serve directly as indices
  // for network->output().
  for (std::string_view node : kOutputNodes) options.outputs.emplace_back(node);
  Model model;
  Status status =
      ReadTfjsGraph(std::string_view(reinterpret_cast<const char*>(graph.data()), graph.size()),
                    MultiposeWeightsModel(), options, &model);
  if (!status.ok()) return status.Prepend("multi-person detector: ");
  std::unique_ptr<Network> network;
  status = Network::CreateFromModel(model, &network);
  if (!status.ok()) return status.Prepend("multi-person detector: ");
  const int grid_h = input_height / kGridStride;
  const int grid_w = input_width / kGridStride;
  for (size_t i = 0; i < std::size(kOutputNodes); ++i) {
    const std::vector<int> expected = {1, grid_h, grid_w, kOutputChannels[i]};
    if (network->output_shape(i) != expected) {
      return {ErrorCode::kUnsupported, "multi-person detector: output " + std::to_string(i) +
                                           " has shape " + ShapeText(network->output_shape(i)) +
                                           ", not " + ShapeText(expected)};
    }
  }
  detector->reset(new MultiPersonDetector(std::move(network)));
  return {};
}

// The grid sizes are read from network_, since the parameter has been moved from by then. Members
// are initialised in declaration order, so network_ must stay declared ahead of both.
MultiPersonDetector::MultiPersonDetector(std::unique_ptr<Network> network)
    : network_(std::move(network)),
      grid_w_(network_->input_width() / kGridStride),
      grid_h_(network_->input_height() / kGridStride) {
  placement_.Reserve(kMaxPictureSide, kMaxPictureSide,
                     std::max(network_->input_width(), network_->input_height()));
  // The closeness weight exp(-(dy^2 + dx^2) / s) is the product of a row factor and a column
  // factor, so one short table per axis is enough. On a 64x64 grid that is 128 exponentials for
  // each person and keypoint instead of 4096.
  row_weights_.resize(static_cast<size_t>(kMaxPeople) * kPersonKeypoints * grid_h_);
  column_weights_.resize(static_cast<size_t>(kMaxPeople) * kPersonKeypoints * grid_w_);
}

// The kMaxPeople strongest local maxima of the centre map, strongest first
// (equal scores in cell order); returns how many there are.
int MultiPersonDetector::FindCentres(Centre* centres) const {
  const float* map = network_->output(kCentres);
  int count = 0;
  constexpr int r = kCentreWindow / 2;
  for (int y = 0; y < grid_h_; ++y) {
    for (int x = 0; x < grid_w_; ++x) {
      const float score = map[y * grid_w_ + x];
      // Rejects cells before the costlier window scan. Once the list is full, a cell must beat the
      // weakest entry; a tie keeps the earlier cell.
      if (score <= 0 || (count == kMaxPeople && score <= centres[kMaxPeople - 1].score)) continue;
      float window_max = score;
      for (int wy = std::max(0, y - r); wy <= std::min(grid_h_ - 1, y + r); ++wy) {
        for (int wx = std::max(0, x - r); wx <= std::min(grid_w_ - 1, x + r); ++wx) {
          window_max = std::max(window_max, map[wy * grid_w_ + wx]);
        }
      }
      // A cell within the tolerance of its window's maximum still counts as a peak, so two
      // neighbours with equal scores can both become centres.
      if (window_max - score >= kCentreTolerance) continue;
      // Starts at the first free slot, or at the last entry when the list is full, which is then
      // overwritten. With 0.9 and 0.5 stored and room left, a new 0.7 moves 0.5 down and lands
      // between them.
      int at = std::min(count, kMaxPeople - 1);
      while (at > 0 && centres[at - 1].score < score) {
        centres[at] = centres[at - 1];
        --at;
      }
      centres[at].cell = y * grid_w_ + x;
      centres[at].score = score;
      count = std::min(count + 1, kMaxPeople);
    }
  }
  return count;
}

// People from the centres, in grid cells of the input: boxes, then each
// keypoint at the best weighted heatmap cell inside its person's box.
void MultiPersonDetector::Decode(const Centre* centres, int count, KeypointPerson* people) const {
  const float* heatmaps = network_->output(kHeatmaps);
  const float* offsets = network_->output(kOffsets);
  const int gh = grid_h_, gw = grid_w_;
  const auto in_box = [](const Centre& c, int y, int x) {
    return static_cast<float>(y) >= c.box[0] && static_cast<float>(x) >= c.box[1] &&
           static_cast<float>(y) < c.box[2] && static_cast<float>(x) < c.box[3];
  };
  const auto row_weight = [&](int n, int k, int y) {
    return row_weights_[(static_cast<size_t>(n) * kPersonKeypoints + k) * gh + y];
  };
  const auto column_weight = [&](int n, int k, int x) {
    return column_weights_[(static_cast<size_t>(n) * kPersonKeypoints + k) * gw + x];
  };
  for (int n = 0; n < count; ++n) {
    const Centre& c = centres[n];
    KeypointPerson& person = people[n];
    // Rounding both ends up gives the same half-open range that in_box tests: a box from 2.3 to
    // 5.0 covers rows 3 and 4.
    const auto top = static_cast<int>(std::ceil(c.box[0]));
    const auto left = static_cast<int>(std::ceil(c.box[1]));
    const int bottom = std::min(gh, static_cast<int>(std::ceil(c.box[2])));
    const int right = std::min(gw, static_cast<int>(std::ceil(c.box[3])));
    int best_cell[kPersonKeypoints] = {};
    float best[kPersonKeypoints];
    // Starting below zero lets a cell with weighted heat 0 still be chosen. If the box covers no
    // cell, best_cell stays at cell 0.
    std::fill_n(best, kPersonKeypoints, -1.0f);
    for (int y = std::max(0, top); y < bottom; ++y) {
      for (int x = std::max(0, left); x < right; ++x) {
        const int cell = y * gw + x;
        const float* heat = heatmaps + static_cast<size_t>(cell) * kPersonKeypoints;
        for (int k = 0; k < kPersonKeypoints; ++k) {
          const float v = heat[k] * row_weight(n, k, y) * column_weight(n, k, x);
          if (v > best[k]) {
            best[k] = v;
            best_cell[k] = cell;
          }
        }
      }
    }
    float sum = 0;
    int counted = 0;
    for (int k = 0; k < kPersonKeypoints; ++k) {
      const int cell = best_cell[k];
      const int y = cell / gw, x = cell % gw;
      // The keypoint's score: its heatmap there, weighted by the closest
      // person whose box holds the cell.
      float weight = 0;
      // The product in best[k] only chose the cell. The score looks at all people, so a nearer
      // person whose box also holds the cell can raise the weight; with no box around the cell the
      // weight is 0.
      for (int m = 0; m < count; ++m) {
        if (in_box(centres[m], y, x)) {
          weight = std::max(weight, row_weight(m, k, y) * column_weight(m, k, x));
        }
      }
      PersonKeypoint& point = person.keypoints[k];
      point.score = heatmaps[static_cast<size_t>(cell) * kPersonKeypoints + k] * weight;
      const float* offset = offsets + static_cast<size_t>(cell) * 2 * kPersonKeypoints + 2 * k;
      // The offset refines the position within the cell before scaling to input pixels: row 10
      // with offset 0.5 gives 42.
      point.y = (static_cast<float>(y) + offset[0]) * kGridStride;
      point.x = (static_cast<float>(x) + offset[1]) * kGridStride;
      if (point.score > kKeypointFloor) {
        sum += point.score;
        ++counted;
      }
    }
    // The centre's score times the mean of the keypoint scores above the floor: a centre of 0.8
    // with points of 0.9 and 0.7 gives 0.64. With no such point the divisor of 1 avoids 0 / 0 and
    // the score is 0.
    person.score = c.score * sum / static_cast<float>(std::max(counted, 1));
    person.y0 = c.box[0] * kGridStride;
    person.x0 = c.box[1] * kGridStride;
    person.y1 = c.box[2] * kGridStride;
    person.x1 = c.box[3] * kGridStride;
  }
}

bool MultiPersonDetector::Detect(const uint8_t* src_bgra, int src_stride, int width, int height,
                                 float min_score, std::vector<KeypointPerson>* people,
                                 std::string* error) {
  // Cleared before inference, so a failed run leaves no people from an earlier call.
  people->clear();
  // Letterbox: the whole picture, aspect kept, centred; black bars.
  const Letterbox letterbox =
      PlaceLetterboxed(placement_, src_bgra, src_stride, width, height, *network_, 0.0f, false);
  if (!RunModel(*network_, "multi-person detector: ", error)) return false;

  Centre centres[kMaxPeople];
  const int count = FindCentres(centres);
  const float* sizes = network_->output(kBoxSizes);
  const float* box_offsets = network_->output(kBoxOffsets);
  const float* regressed = network_->output(kRegressed);
  const auto gh = static_cast<float>(grid_h_), gw = static_cast<float>(grid_w_);
  const float spread = kSpread * std::min(gh, gw);
  for (int n = 0; n < count; ++n) {
    Centre& c = centres[n];
    const int row = c.cell / grid_w_;  // the centre's cell
    const int column = c.cell % grid_w_;
    const auto y = static_cast<float>(row);
    const auto x = static_cast<float>(column);
    const float* size = sizes + 2 * static_cast<size_t>(c.cell);
    const float* offset = box_offsets + 2 * static_cast<size_t>(c.cell);
    // A negative predicted size becomes 0, so a box never has its far edge before its near one.
    const float half_h = std::max(size[0], 0.0f) / 2, half_w = std::max(size[1], 0.0f) / 2;
    const float cy = y + offset[0], cx = x + offset[1];
    // Clamping to the grid also bounds the cells that Decode visits. A centre at row 20.5 with
    // height 10 spans 15.5 to 25.5.
    c.box[0] = std::clamp(cy - half_h, 0.0f, gh);
    c.box[1] = std::clamp(cx - half_w, 0.0f, gw);
    c.box[2] = std::clamp(cy + half_h, 0.0f, gh);
    c.box[3] = std::clamp(cx + half_w, 0.0f, gw);
    const float* points = regressed + 2 * static_cast<size_t>(kPersonKeypoints) * c.cell;
    for (int k = 0; k < kPersonKeypoints; ++k) {
      // Regressed keypoints are relative to the centre's cell, not to the box centre that the
      // offset has shifted.
      const float ky = y + points[2 * k], kx = x + points[2 * k + 1];
      float* rows = row_weights_.data() + (static_cast<size_t>(n) * kPersonKeypoints + k) * grid_h_;
      float* columns =
          column_weights_.data() + (static_cast<size_t>(n) * kPersonKeypoints + k) * grid_w_;
      for (int i = 0; i < grid_h_; ++i) {
        const float d = static_cast<float>(i) - ky;
        // On a grid with a short side of 64 the spread is about 19.2, so a row 3 cells from the
        // regressed point weighs exp(-9 / 19.2), about 0.63.
        rows[i] = std::exp(-d * d / spread);
      }
      for (int j = 0; j < grid_w_; ++j) {
        const float d = static_cast<float>(j) - kx;
        columns[j] = std::exp(-d * d / spread);
      }
    }
  }
  KeypointPerson found[kMaxPeople];
  Decode(centres, count, found);
  // Best first: an insertion sort of at most kMaxPeople.
  for (int n = 1; n < count; ++n) {
    // Sorting again is needed because keypoint scores can change the order that the centres had.
    // The strict comparison leaves equal scores in centre order.
    for (int m = n; m > 0 && found[m - 1].score < found[m].score; --m) {
      std::swap(found[m - 1], found[m]);
    }
  }

  // Input pixels to picture pixels.
  const auto px = [&](float v) { return letterbox.PictureX(v); };
  const auto py = [&](float v) { return letterbox.PictureY(v); };
  // Stopping at the first score below min_score is enough only because the people are sorted by
  // now.
  for (int n = 0; n < count && found[n].score >= min_score; ++n) {
    KeypointPerson person = found[n];
    person.x0 = px(person.x0);
    person.x1 = px(person.x1);
    // Coordinates are not clamped to the picture, so a box that reaches into a bar lands outside
    // it: with 56 rows of bar and scale 0.133, input row 40 becomes about -120.
    person.y0 = py(person.y0);
    person.y1 = py(person.y1);
    for (PersonKeypoint& point : person.keypoints) {
      point.x = px(point.x);
      point.y = py(point.y);
    }
    people->push_back(person);
  }
  return true;
}

}  // namespace orvane::engine
