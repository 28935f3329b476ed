#include "orvane/engine/segmenter.h"

#include <exception>
#include <new>
#include <vector>

#include "orvane/engine/limits.h"
#include "orvane/engine/models/selfie_model.h"
#include "orvane/engine/one_line.h"
#include "orvane/engine/pipeline/pipeline.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

namespace {

// Checks each picture, runs its quality level's pipeline on it, and starts
// the sequence afresh when the size changes or a picture failed.
class PipelineSegmenter final : public Segmenter {
 public:
  explicit PipelineSegmenter(std::unique_ptr<Pipeline> pipeline)
      : pipeline_(std::move(pipeline)) {}

  bool Segment(const uint8_t* src_bgra, int src_stride, int width, int height, MaskView* mask,
               std::string* error) override {
    std::string message;
    if (src_bgra == nullptr || mask == nullptr) {
      message = "no picture or no mask given";
    } else if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) {
      message = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " is outside 1.." + std::to_string(kMaxPictureSide);
    } else if (src_stride / 4 < width) {
      message = "row stride " + std::to_string(src_stride) + " is shorter than 4 x width " +
                std::to_string(width);
    } else {
      try {
        if (width != width_ || height != height_) {
          width_ = width;
          height_ = height;
          pipeline_->Prepare(width, height, &mask_);
        }
        if (pipeline_->Run(src_bgra, src_stride, &mask_, &message)) {
          *mask = MaskView{mask_.data.data(), mask_.width, mask_.height, mask_.width};
          return true;
        }
      } catch (const std::exception& e) {
        // First forget the size and the mask memory, which a later picture may
        // need, so that this holds even when the message finds no memory.
        width_ = 0;
        height_ = 0;
        std::vector<uint8_t>().swap(mask_.data);
        message = std::string("segmentation failed: ") + e.what();
      }
      // Whatever state the failure left behind is rebuilt by the next picture.
      width_ = 0;
      height_ = 0;
    }
    if (error != nullptr) *error = OneLine(std::move(message));
    return false;
  }

 private:
  const std::unique_ptr<Pipeline> pipeline_;
  // Size of the pictures in the current sequence; 0 before the first.
  int width_ = 0;
  int height_ = 0;
  MaskBuffer mask_;
};

}  // namespace

Status Segmenter::Create(Quality quality, std::unique_ptr<Segmenter>* segmenter) {
  segmenter->reset();
  if (quality != Quality::kAccurate && quality != Quality::kBalanced) {
    return {ErrorCode::kUnsupported,
            "unknown quality level " + std::to_string(static_cast<int>(quality))};
  }
  try {
    std::unique_ptr<Network> network;
    if (Status status = CreateSelfieModel(&network); !status.ok()) return status;
    std::unique_ptr<Pipeline> pipeline;
    if (quality == Quality::kBalanced) {
      pipeline = MakeBalancedPipeline(std::move(network));
    } else {
      pipeline = MakeAccuratePipeline(std::move(network));
    }
    // The other models too, so that the first picture does not wait for
    // them; one that cannot be built now is tried again by that picture,
    // which then says why.
    std::string later;
    pipeline->BuildModels(&later);
    *segmenter = std::make_unique<PipelineSegmenter>(std::move(pipeline));
    return {};
  } catch (const std::bad_alloc&) {
    return {ErrorCode::kOutOfMemory, "cannot start the segmenter: out of memory"};
  } catch (const std::exception& e) {
    return {ErrorCode::kRuntime, OneLine(std::string("cannot start the segmenter: ") + e.what())};
  }
}

}  // namespace orvane::engine
