// The balanced pipeline: one look of the selfie network at the whole
// picture, whose regions stay only where there is evidence of a person.

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/engine/image/bilinear_resample.h"
#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/model_io.h"
#include "orvane/engine/pipeline/mask_refine.h"
#include "orvane/engine/pipeline/person_evidence.h"
#include "orvane/engine/pipeline/person_probe.h"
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
    width_ = width;
    height_ = height;
    picture_ = 0;
    FitLongSide(width, height, kBalancedMaxSide, &mask->width, &mask->height);
    mask->data.assign(static_cast<size_t>(mask->width) * mask->height, 0);
    rows_.assign(2 * static_cast<size_t>(mask->width), 0.0f);
    placement_.Reserve(width, height, std::max(in_w, in_h));
    placement_.Aim(0, width, 0, height, InputWindow{0, 0, in_w, in_h});
    ComputeLinearTaps(in_w, mask->width, &map_x_);
    ComputeLinearTaps(in_h, mask->height, &map_y_);
    look_.Reset(in_w, in_h, kMapDoubtful, kMapDoubtHigh, kStillLook);
    ghosts_.Reset(in_w, in_h);
    evidence_.Reset(width, height, in_w, in_h);
    if (probe_ != nullptr) probe_->Restart();
  }

  bool Run(const uint8_t* src_bgra, int src_stride, MaskBuffer* mask,
           std::string* error) override {
    // picture -> the network's input, area-averaged
    placement_.Place(src_bgra, src_stride, selfie_->input(), selfie_->input_width(),
                     selfie_->input_height(), Outside::kEdges);
    // input, look history -> the smoothed map, faded away from confident people
    if (!RunSelfieLook(*selfie_, ghosts_, &look_, error)) return false;
    if (!KeepPeople(src_bgra, src_stride, error)) return false;
    // map -> mask, enlarged bilinearly
    ScaleProbabilityToMask(look_.prob.data(), selfie_->input_width(), selfie_->input_height(),
                           map_x_, map_y_, rows_.data(), mask->data.data(), mask->width);
    return true;
  }

 private:
  // picture, map, evidence_ -> map, evidence_: the map's regions without
  // evidence of a person go. Builds the evidence's models on first use.
  bool KeepPeople(const uint8_t* src_bgra, int src_stride, std::string* error) {
    if (probe_ == nullptr) {
      Status status = BodySegmenter::Create(BodyModel::kFull, &body_);
      if (status.ok()) status = PersonProbe::Create(body_.get(), &probe_);
      if (!status.ok()) {
        *error = status.message();
        return false;
      }
    }
    ++picture_;
    evidence_.Find(look_.prob.data());
    return evidence_.Check(
        picture_, look_.prob.data(), [](float, float) { return false; },
        [&](const RegionBox& region, bool* person, std::string* look_error) {
          return probe_->Sweep(picture_, src_bgra, src_stride, width_, height_, region, person,
                               look_error);
        },
        [&](const RegionBox& region, bool* person, std::string* look_error) {
          return probe_->Look(src_bgra, src_stride, width_, height_, region, person, look_error);
        },
        error);
  }

  const std::unique_ptr<Network> selfie_;
  int width_ = 0;
  int height_ = 0;
  InputPlacement placement_;  // the whole picture to the input
  SelfieLook look_;           // carried from picture to picture
  GhostSuppressor ghosts_;
  LinearTaps map_x_, map_y_;  // the map to the mask
  std::vector<float> rows_;   // resampling scratch
  std::unique_ptr<BodySegmenter> body_;
  std::unique_ptr<PersonProbe> probe_;

  // Carried from picture to picture: the sequence's picture number (1 on
  // its first picture) and the evidence of people.
  int64_t picture_ = 0;
  PersonEvidence evidence_;
};

}  // namespace

std::unique_ptr<Pipeline> MakeBalancedPipeline(std::unique_ptr<Network> selfie) {
  return std::make_unique<BalancedPipeline>(std::move(selfie));
}

}  // namespace orvane::engine
