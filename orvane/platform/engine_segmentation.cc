// The sequence request handler over the person-segmentation engine.
#include <climits>
#include <string>

#include "orvane/engine/segmenter.h"
#include "orvane/platform/segmentation.h"

namespace orvane::platform {
namespace {

class EngineSequenceRequestHandler final : public SequenceRequestHandler {
 public:
  bool Perform(std::span<PersonSegmentationRequest* const> requests, const PixelBufferRef& picture,
               std::optional<SegmentationError>* error) override {
    for (PersonSegmentationRequest* each : requests) {
      std::string description;
      if (!Run(*each, picture, &description)) {
        if (error != nullptr) *error = SegmentationError{std::move(description)};
        return false;
      }
    }
    return true;
  }

 private:
  // Segments `picture` for one request; false with *description on failure.
  bool Run(PersonSegmentationRequest& target, const PixelBufferRef& picture,
           std::string* description) {
    target.set_results(nullptr);
    KeepHeldResults();
    if (picture == nullptr || picture->format() != PixelFormat::kBGRA32 ||
        picture->width() > INT_MAX || picture->height() > INT_MAX) {
      *description = "the picture is not a BGRA pixel buffer the engine can read";
      return false;
    }
    if (target.output_pixel_format() != PixelFormat::kOneComponent8) {
      *description = "masks come only as one-component 8-bit pixel buffers";
      return false;
    }
    if (!Start(target.quality_level(), description)) return false;

    picture->Lock(kPixelBufferLockReadOnly);
    const uint8_t* src = picture->base_address();
    engine::MaskView view;
    const bool segmented =
        src != nullptr &&
        segmenter_->Segment(src, static_cast<int>(picture->bytes_per_row()),
                            static_cast<int>(picture->width()), static_cast<int>(picture->height()),
                            &view, description);
    picture->Unlock(kPixelBufferLockReadOnly);
    if (src == nullptr) *description = "the picture has no memory";
    if (!segmented) return false;

    ShowMask(view);
    target.set_results(results_);
    return true;
  }

  // Starts the engine for `quality` unless it runs already; remembers a failure.
  bool Start(QualityLevel quality, std::string* description) {
    if (started_ && quality_ == quality) {
      if (segmenter_ == nullptr) *description = start_failure_;
      return segmenter_ != nullptr;
    }
    started_ = true;
    quality_ = quality;
    start_failure_.clear();
    segmenter_ = engine::Segmenter::Create(
        quality == QualityLevel::kAccurate ? engine::Quality::kAccurate : engine::Quality::kBalanced,
        &start_failure_);
    if (segmenter_ == nullptr && start_failure_.empty()) {
      start_failure_ = "the segmentation engine could not start";
    }
    *description = start_failure_;
    return segmenter_ != nullptr;
  }

  // Results still held by someone get a copy of the mask of their own, since
  // the engine reuses its mask memory; the next run then makes new results.
  void KeepHeldResults() {
    if (results_ == nullptr) return;
    const PixelBufferRef& shown = results_->front().pixel_buffer();
    if (shown != nullptr && results_.use_count() == 1 && shown.use_count() == 1) return;
    if (shown != nullptr) shown->CopyToOwnMemory();
    results_.reset();
  }

  // Shows the engine's mask in the results, wrapping its memory without a copy.
  // Mask buffers are only ever locked read-only, so the engine's bytes stay as made.
  void ShowMask(const engine::MaskView& view) {
    auto* base = const_cast<uint8_t*>(view.data);
    const auto width = static_cast<size_t>(view.width);
    const auto height = static_cast<size_t>(view.height);
    const auto stride = static_cast<size_t>(view.stride);
    if (results_ != nullptr) {
      results_->front().pixel_buffer()->Rewrap(width, height, stride, base);
      return;
    }
    results_ = std::make_shared<ObservationList>();
    results_->emplace_back(
        PixelBuffer::CreateWithBytes(width, height, PixelFormat::kOneComponent8, stride, base));
  }

  std::unique_ptr<engine::Segmenter> segmenter_;
  bool started_ = false;
  QualityLevel quality_ = QualityLevel::kBalanced;
  std::string start_failure_;
  std::shared_ptr<ObservationList> results_;  // reused while nobody else holds it
};

}  // namespace

std::unique_ptr<SequenceRequestHandler> SequenceRequestHandler::Create() {
  return std::make_unique<EngineSequenceRequestHandler>();
}

}  // namespace orvane::platform
