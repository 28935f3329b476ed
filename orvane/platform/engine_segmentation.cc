// The sequence request handler over the person-segmentation engine.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "orvane/engine/segmenter.h"
#include "orvane/platform/segmentation_service.h"

namespace orvane::platform {
namespace {

// What this handler says of a memory shortage that the engine could not describe.
constexpr std::string_view kOutOfMemory = "out of memory";

// Most pictures between two attempts to start an engine that lacked memory.
constexpr int kMaxRetryGap = 32;

class EngineSequenceRequestHandler final : public SequenceRequestHandler {
 public:
  // Starts the engine for the requests' quality level. A start that failed
  // for lack of memory is tried again on the first picture (of fewer pixels
  // than any).
  void Prepare(std::span<PersonSegmentationRequest* const> requests) override {
    for (const PersonSegmentationRequest* each : requests) {
      std::string description;
      try {
        Start(each->quality_level(), SIZE_MAX, &description);
      } catch (const std::bad_alloc&) {
        started_ = false;  // the first picture starts it
      }
    }
  }

  bool Perform(std::span<PersonSegmentationRequest* const> requests, const PixelBufferRef& picture,
               std::optional<SegmentationError>* error) override {
    for (PersonSegmentationRequest* each : requests) {
      std::string description;
      bool ran = false;
      try {
        ran = Run(*each, picture, &description);
      } catch (const std::bad_alloc&) {
        each->set_results(nullptr);
        description = kOutOfMemory;  // short enough to need no memory
      }
      if (!ran) {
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
    if (!Start(target.quality_level(), picture->width() * picture->height(), description)) {
      return false;
    }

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

  // Starts the engine for `quality` unless it runs already. A failure is
  // remembered, except one for lack of memory, which more memory may mend: that
  // start is tried again after 1, 2, 4, ... pictures (at most kMaxRetryGap), or
  // at once for a picture of fewer pixels than the one it last failed on.
  bool Start(QualityLevel quality, size_t picture_pixels, std::string* description) {
    if (started_ && quality_ == quality) {
      if (segmenter_ != nullptr) return true;
      const bool retry =
          lacked_memory_ && (--retry_wait_ <= 0 || picture_pixels < failed_pixels_);
      if (!retry) {
        *description = start_failure_;
        return false;
      }
    }
    started_ = true;
    quality_ = quality;
    segmenter_.reset();
    start_failure_.clear();
    try {
      const engine::Status status = engine::Segmenter::Create(
          quality == QualityLevel::kAccurate ? engine::Quality::kAccurate
                                             : engine::Quality::kBalanced,
          &segmenter_);
      lacked_memory_ = status.code() == engine::ErrorCode::kOutOfMemory;
      start_failure_ = status.message();
    } catch (const std::bad_alloc&) {
      lacked_memory_ = true;
      start_failure_ = kOutOfMemory;  // the engine found no memory to say so itself
    }
    if (segmenter_ != nullptr) {
      lacked_memory_ = false;
      retry_gap_ = 0;
      return true;
    }
    retry_gap_ = lacked_memory_ ? std::min(std::max(1, 2 * retry_gap_), kMaxRetryGap) : 0;
    retry_wait_ = retry_gap_;
    failed_pixels_ = picture_pixels;
    if (start_failure_.empty()) start_failure_ = "the segmentation engine could not start";
    *description = start_failure_;
    return false;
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
  bool lacked_memory_ = false;  // the latest start failed for lack of memory
  int retry_gap_ = 0;           // pictures between the latest two attempts
  int retry_wait_ = 0;          // pictures until the next attempt
  size_t failed_pixels_ = 0;    // the picture of the latest failed attempt
  std::shared_ptr<ObservationList> results_;  // reused while nobody else holds it
};

}  // namespace

std::unique_ptr<SequenceRequestHandler> CreateSequenceRequestHandler() {
  return std::make_unique<EngineSequenceRequestHandler>();
}

}  // namespace orvane::platform
