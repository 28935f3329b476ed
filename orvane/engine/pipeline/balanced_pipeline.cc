// The balanced pipeline: one look of the selfie network at the whole
// picture (a tall one in squares), whose regions stay only where there is
// evidence of a person; the whole people in view, followed by the body
// tracker, and the heads and shoulders that map misses, raised into the
// mask at its size.

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "orvane/engine/image/bilinear_resample.h"
#include "orvane/engine/models/model_io.h"
#include "orvane/engine/pipeline/body_merge.h"
#include "orvane/engine/pipeline/body_tracker.h"
#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/pipeline/pipeline.h"
#include "orvane/engine/pipeline/selfie_look.h"
#include "orvane/engine/pipeline/temporal_filter.h"
#include "orvane/engine/pipeline/whole_look.h"

namespace orvane::engine {

namespace {

// Body model looks a picture at the people followed: one on every third
// picture, as a look costs four to six selfie looks.
constexpr float kBodyLooksPerPicture = 0.34f;

// Pictures the mask is smoothed once more after the last one with a body
// raised into it, while it settles on the map (itself smoothed already);
// then the map passes as it is.
constexpr int kPlaneSettling = 30;

class BalancedPipeline final : public Pipeline {
 public:
  explicit BalancedPipeline(std::unique_ptr<Network> selfie) : selfie_(std::move(selfie)) {
    bodies_.set_selfie(selfie_.get());
    bodies_.set_looks_per_picture(kBodyLooksPerPicture);
    bodies_.set_show_missed_heads(true);
  }

  bool BuildModels(std::string* error) override { return bodies_.BuildModels(error); }

  void Prepare(int width, int height, MaskBuffer* mask) override {
    const int in_w = selfie_->input_width();
    const int in_h = selfie_->input_height();
    width_ = width;
    height_ = height;
    FitLongSide(width, height, kBalancedMaxSide, &mask->width, &mask->height);
    mask->data.assign(static_cast<size_t>(mask->width) * mask->height, 0);
    rows_.assign(2 * static_cast<size_t>(mask->width), 0.0f);
    plane_.assign(mask->data.size(), 0.0f);
    plane_still_.assign(mask->data.size(), 0);
    plane_filter_.Reset(static_cast<int>(plane_.size()), kMapSure, kMapSure);
    plane_filter_.set_still_response(kMapSure, kSettledLook);
    settling_ = 0;
    whole_.Reset(width, height, in_w, in_h);
    for (int view = 0; view < whole_.views(); ++view) {
      int top, rows;
      whole_.View(view, &top, &rows);
      InputPlacement& placement = placements_[static_cast<size_t>(view)];
      placement.Reserve(width, rows, std::max(in_w, in_h));
      placement.Aim(0, width, top, rows, InputWindow{0, 0, in_w, in_h});
    }
    ComputeLinearTaps(in_w, mask->width, &map_x_);
    ComputeLinearTaps(in_h, mask->height, &map_y_);
    ghosts_.Reset(in_w, in_h);
  }

  bool Run(const uint8_t* src_bgra, int src_stride, MaskBuffer* mask,
           std::string* error) override {
    // picture, look history -> the smoothed map, faded away from confident
    // people: the picture area-averaged to the network's input, per view
    const auto fill = [&](int view) {
      placements_[static_cast<size_t>(view)].Place(src_bgra, src_stride, selfie_->input(),
                                                    selfie_->input_width(),
                                                    selfie_->input_height(), Outside::kEdges);
    };
    if (!whole_.Run(*selfie_, ghosts_, fill, error)) return false;
    if (!FollowBodies(src_bgra, src_stride, error)) return false;
    MapAndBodiesToMask(mask);
    return true;
  }

 private:
  // picture, map, bodies_ -> bodies_, map: the whole people in view,
  // followed or looked for when due; the map's regions without evidence
  // of a person go.
  bool FollowBodies(const uint8_t* src_bgra, int src_stride, std::string* error) {
    return bodies_.Follow(src_bgra, src_stride, width_, height_, whole_.prob(),
                          selfie_->input_width(), selfie_->input_height(), error);
  }

  // map, bodies_, plane_filter_, settling_ -> mask: the map enlarged
  // bilinearly, each whole body in view and each head and shoulders the map
  // misses raised into it, smoothed over time once more while there are
  // bodies (a body map shifts with its box), in bytes.
  void MapAndBodiesToMask(MaskBuffer* mask) {
    ScaleProbability(whole_.prob(), selfie_->input_width(), selfie_->input_height(), map_x_,
                     map_y_, rows_.data(), plane_.data(), mask->width);
    std::array<BodyInView, BodyTracker::kMaxPeople> bodies;
    int count = bodies_.BodiesInView(&bodies);
    count = bodies_.HeadsTheMapMisses(&bodies, count);
    RaiseBodies(std::span<const BodyInView>(bodies.data(), count), width_, height_,
                plane_.data(), mask->width, mask->height);
    settling_ = count > 0 ? 0 : settling_ + 1;
    if (settling_ > kPlaneSettling) {
      plane_filter_.Restart();
    } else {
      const uint8_t* levels = whole_.motion_levels();
      if (levels != nullptr) {
        SpreadMotion(levels, selfie_->input_width(), selfie_->input_height(),
                     plane_still_.data(), mask->width, mask->height);
      }
      plane_filter_.Apply(plane_.data(), levels != nullptr ? plane_still_.data() : nullptr);
    }
    ProbabilityToMask(plane_.data(), static_cast<int>(plane_.size()), mask->data.data());
  }

  const std::unique_ptr<Network> selfie_;
  int width_ = 0;
  int height_ = 0;
  // The picture's views to the input.
  std::array<InputPlacement, WholeLook::kMaxSquares> placements_;
  WholeLook whole_;  // carried from picture to picture
  GhostSuppressor ghosts_;
  LinearTaps map_x_, map_y_;  // the map to the mask
  std::vector<float> rows_;   // resampling scratch
  std::vector<float> plane_;          // the mask's probabilities
  std::vector<uint8_t> plane_still_;  // the look's motion levels on the plane

  // Carried from picture to picture.
  BodyTracker bodies_;
  TemporalFilter plane_filter_;  // the mask's probabilities over time
  int settling_ = 0;             // pictures since the last with a body raised
};

}  // namespace

std::unique_ptr<Pipeline> MakeBalancedPipeline(std::unique_ptr<Network> selfie) {
  return std::make_unique<BalancedPipeline>(std::move(selfie));
}

}  // namespace orvane::engine
