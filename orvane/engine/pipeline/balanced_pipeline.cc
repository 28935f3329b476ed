// The balanced pipeline: one look of the selfie network at the whole
// picture, whose regions stay only where there is evidence of a person; the
// whole people in view, followed by the body tracker, raised into the mask
// at its size.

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
    placement_.Reserve(width, height, std::max(in_w, in_h));
    placement_.Aim(0, width, 0, height, InputWindow{0, 0, in_w, in_h});
    ComputeLinearTaps(in_w, mask->width, &map_x_);
    ComputeLinearTaps(in_h, mask->height, &map_y_);
    look_.Reset(in_w, in_h, kMapDoubtful, kMapDoubtHigh, kStillLook);
    ghosts_.Reset(in_w, in_h);
  }

  bool Run(const uint8_t* src_bgra, int src_stride, MaskBuffer* mask,
           std::string* error) override {
    // picture -> the network's input, area-averaged
    placement_.Place(src_bgra, src_stride, selfie_->input(), selfie_->input_width(),
                     selfie_->input_height(), Outside::kEdges);
    // input, look history -> the smoothed map, faded away from confident people
    if (!RunSelfieLook(*selfie_, ghosts_, &look_, error)) return false;
    if (!FollowBodies(src_bgra, src_stride, error)) return false;
    MapAndBodiesToMask(mask);
    return true;
  }

 private:
  // picture, map, bodies_ -> bodies_, map: the whole people in view,
  // followed or looked for when due; the map's regions without evidence
  // of a person go.
  bool FollowBodies(const uint8_t* src_bgra, int src_stride, std::string* error) {
    return bodies_.Follow(src_bgra, src_stride, width_, height_, look_.prob.data(),
                          selfie_->input_width(), selfie_->input_height(), error);
  }

  // map, bodies_, plane_filter_, settling_ -> mask: the map enlarged
  // bilinearly, each whole body in view raised into it, smoothed over time
  // once more while there are bodies (a body map shifts with its box), in
  // bytes.
  void MapAndBodiesToMask(MaskBuffer* mask) {
    ScaleProbability(look_.prob.data(), selfie_->input_width(), selfie_->input_height(), map_x_,
                     map_y_, rows_.data(), plane_.data(), mask->width);
    std::array<BodyInView, BodyTracker::kMaxPeople> bodies;
    const int count = bodies_.BodiesInView(&bodies);
    RaiseBodies(std::span<const BodyInView>(bodies.data(), count), width_, height_,
                plane_.data(), mask->width, mask->height);
    settling_ = count > 0 ? 0 : settling_ + 1;
    if (settling_ > kPlaneSettling) {
      plane_filter_.Restart();
    } else {
      const uint8_t* levels = look_.motion.levels();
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
  InputPlacement placement_;  // the whole picture to the input
  SelfieLook look_;           // carried from picture to picture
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
