#include "orvane/engine/pipeline/selfie_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvane::engine {

namespace {

// A person cell of the look.
constexpr float kPersonProbability = 0.5f;
// A region of the look's person cells is a candidate when it covers
// kMinLookRegionShare of the view (a standing person a quarter of its
// height covers about 1.2%), its mean probability is at least
// kSureLookRegion, and no edge of the view cuts it (the person is seen
// whole in an overlapping view, or their body is not in the picture whole:
// for a man cut at the waist by the picture's bottom the body model drew no
// legs, and its map cut his legs from the mask). Over the 125 opencv-doc
// and skimage photos, scenery regions had means of 0.57-0.94 (galaxies, a
// motorcycle, graffiti); a man in grey with his face in shadow, 235 of 480
// rows tall, whom the detector scored 0.30-0.48 in every view, had 0.96.
constexpr float kMinLookRegionShare = 0.01f;
constexpr float kSureLookRegion = 0.9f;
// The labelling keeps this many regions.
constexpr size_t kMaxRegions = 256;

}  // namespace

void SelfieSearch::Reset(int width, int height, int input_width, int input_height) {
  width_ = width;
  height_ = height;
  placement_.Reserve(width, height, std::max(input_width, input_height));
  regions_.Reset(input_width, input_height);
  boxes_.clear();
  boxes_.reserve(kMaxRegions);
}

bool SelfieSearch::Look(const uint8_t* src_bgra, int src_stride, int x, int y, int view_width,
                        int view_height, Network& network, std::string* error) {
  x_ = x;
  y_ = y;
  view_width_ = view_width;
  view_height_ = view_height;
  const int in_w = network.input_width(), in_h = network.input_height();
  placement_.Aim(x, view_width, y, view_height, InputWindow{0, 0, in_w, in_h});
  placement_.Place(src_bgra, src_stride, network.input(), in_w, in_h, Outside::kEdges);
  if (!RunModel(network, "", error)) return false;
  // The sure person regions, in picture pixels.
  const float cell_w = static_cast<float>(view_width) / static_cast<float>(in_w);
  const float cell_h = static_cast<float>(view_height) / static_cast<float>(in_h);
  const float min_cells = kMinLookRegionShare * static_cast<float>(in_w * in_h);
  boxes_.clear();
  regions_.Summarize(
      network.output(), kPersonProbability, Connectivity::kFour, [&](const RegionSummary& region) {
        const auto n = static_cast<float>(region.cells);
        const bool cut =
            region.x0 == 0 || region.y0 == 0 || region.x1 == in_w - 1 || region.y1 == in_h - 1;
        if (n >= min_cells && region.sum >= kSureLookRegion * n && !cut) {
          const float left = static_cast<float>(x) + static_cast<float>(region.x0) * cell_w;
          const float top = static_cast<float>(y) + static_cast<float>(region.y0) * cell_h;
          const float right = static_cast<float>(x) + static_cast<float>(region.x1 + 1) * cell_w;
          const float bottom = static_cast<float>(y) + static_cast<float>(region.y1 + 1) * cell_h;
          boxes_.push_back(RegionBox{left, top, right, bottom, (left + right) / 2,
                                     (top + bottom) / 2, true, false});
        }
        return boxes_.size() < boxes_.capacity();
      });
  return true;
}

float SelfieSearch::Agreement(const BodyResult& result, const Network& network) const {
  const int in_w = network.input_width(), in_h = network.input_height();
  const float* prob = network.output();
  const float cell_w = static_cast<float>(view_width_) / static_cast<float>(in_w);
  const float cell_h = static_cast<float>(view_height_) / static_cast<float>(in_h);
  const PersonBox& box = result.box;
  const int n = result.map_size;
  int body = 0, both = 0;
  for (int v = 0; v < n; ++v) {
    for (int u = 0; u < n; ++u) {
      if (result.body[static_cast<size_t>(v) * n + u] < 0.5f) continue;
      const float x =
          box.left() + (static_cast<float>(u) + 0.5f) * box.side / static_cast<float>(n);
      const float y = box.top() + (static_cast<float>(v) + 0.5f) * box.side / static_cast<float>(n);
      if (x < 0 || y < 0 || x >= static_cast<float>(width_) || y >= static_cast<float>(height_)) {
        continue;
      }
      ++body;
      const auto cx = static_cast<int>(std::floor((x - static_cast<float>(x_)) / cell_w));
      const auto cy = static_cast<int>(std::floor((y - static_cast<float>(y_)) / cell_h));
      if (cx >= 0 && cy >= 0 && cx < in_w && cy < in_h &&
          prob[static_cast<size_t>(cy) * in_w + cx] >= 0.5f) {
        ++both;
      }
    }
  }
  return body > 0 ? static_cast<float>(both) / static_cast<float>(body) : 0;
}

}  // namespace orvane::engine
