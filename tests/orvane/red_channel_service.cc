// Stands in for the segmentation engine in the orvane_scripted program: the
// mask of a picture is its red channel, at the sizes the engine gives (the
// picture's own size when accurate; a long side of at most 512 when balanced,
// sampled at the nearest pixel). Picture bytes thus show up in the answers.
#include <algorithm>
#include <cmath>

#include "orvane/platform/segmentation_service.h"

namespace orvane::platform {
namespace {

constexpr size_t kBalancedLongSide = 512;

class RedChannelHandler final : public SequenceRequestHandler {
 public:
  bool Perform(std::span<PersonSegmentationRequest* const> requests, const PixelBufferRef& picture,
               std::optional<SegmentationError>*) override {
    const size_t width = picture->width();
    const size_t height = picture->height();
    for (PersonSegmentationRequest* each : requests) {
      size_t mw = width;
      size_t mh = height;
      const size_t long_side = std::max(width, height);
      if (each->quality_level() == QualityLevel::kBalanced && long_side > kBalancedLongSide) {
        const double scale = double(kBalancedLongSide) / double(long_side);
        mw = std::max<size_t>(1, size_t(std::lround(double(width) * scale)));
        mh = std::max<size_t>(1, size_t(std::lround(double(height) * scale)));
      }
      PixelBufferRef red = PixelBuffer::Create(mw, mh, PixelFormat::kOneComponent8);
      picture->Lock(kPixelBufferLockReadOnly);
      red->Lock(kPixelBufferLockReadWrite);
      for (size_t y = 0; y < mh; ++y) {
        const uint8_t* src = picture->base_address() + y * height / mh * picture->bytes_per_row();
        uint8_t* dst = red->base_address() + y * red->bytes_per_row();
        for (size_t x = 0; x < mw; ++x) dst[x] = src[x * width / mw * 4 + 2];
      }
      red->Unlock(kPixelBufferLockReadWrite);
      picture->Unlock(kPixelBufferLockReadOnly);
      each->set_results(std::make_shared<ObservationList>(1, PixelBufferObservation(red)));
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<SequenceRequestHandler> CreateSequenceRequestHandler() {
  return std::make_unique<RedChannelHandler>();
}

}  // namespace orvane::platform
