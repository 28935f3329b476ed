// The balanced pipeline: one look of the selfie network at the whole picture.

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/engine/image/bilinear_resample.h"
#include "orvane/engine/models/model_io.h"
#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/pipeline/pipeline.h"
#include "orvane/engine/pipeline/selfie_look.h"

namespace orvane::engine {

namespace {

class BalancedPipeline final : public Pipeline {
 public:
  explicit BalancedPipeline(std::unique_ptr<Network> selfie) : selfie_(std::move(selfie)) {}

  void Prepare(int width, int height, MaskBuffer* mask) override {
    const int in_w = selfie_->input_width();
    const int in_h = selfie_->input_height();
    FitLongSide(width, height, kBalancedMaxSide, &mask->width, &mask->height);
    mask->data.assign(static_cast<size_t>(mask->width) * mask->height, 0);
    rows_.assign(2 * static_cast<size_t>(mask->width), 0.0f);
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
    // map -> mask, enlarged bilinearly
    ScaleProbabilityToMask(look_.prob.data(), selfie_->input_width(), selfie_->input_height(),
                           map_x_, map_y_, rows_.data(), mask->data.data(), mask->width);
    return true;
  }

 private:
  const std::unique_ptr<Network> selfie_;
  InputPlacement placement_;  // the whole picture to the input
  SelfieLook look_;           // carried from picture to picture
  GhostSuppressor ghosts_;
  LinearTaps map_x_, map_y_;  // the map to the mask
  std::vector<float> rows_;   // resampling scratch
};

}  // namespace

std::unique_ptr<Pipeline> MakeBalancedPipeline(std::unique_ptr<Network> selfie) {
  return std::make_unique<BalancedPipeline>(std::move(selfie));
}

}  // namespace orvane::engine
