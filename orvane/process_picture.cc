#include "orvane/process_picture.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "orvane/filter.h"
#include "orvane/frame_pipe.h"
#include "orvane/platform/channel_permute.h"
#include "orvane/platform/diagnostics.h"

namespace orvane {
namespace {

using platform::PixelBuffer;
using platform::PixelBufferRef;

// Used when the service fails without saying why.
constexpr const char* kUnexplainedFailure = "the segmentation service failed without a description";

// Makes sure `picture` is a BGRA buffer of width x height; false when it cannot be made.
bool StagePicture(uint32_t width, uint32_t height) {
  if (picture == nullptr || picture->width() != width || picture->height() != height) {
    picture = nullptr;
    picture = PixelBuffer::Create(width, height, platform::PixelFormat::kBGRA32);
  }
  return picture != nullptr;
}

// Copies `pixels` into `staged` through the channel map; false when the copy fails.
bool CopyPixels(const PixelBufferRef& staged, uint32_t width, uint32_t height) {
  staged->Lock(platform::kPixelBufferLockReadWrite);
  const platform::ImageDescription src{pixels.data(), height, width, size_t{width} * 4};
  const platform::ImageDescription dst{staged->base_address(), height, width,
                                       staged->bytes_per_row()};
  const platform::ImageStatus status =
      platform::PermuteChannels8888(src, dst, rgbaToBgra.data(), platform::kImageNoFlags);
  staged->Unlock(platform::kPixelBufferLockReadWrite);
  return status == platform::ImageStatus::kOk;
}

// Runs `request` on `staged`; on failure writes the service's description.
bool Segment(const PixelBufferRef& staged) {
  platform::PersonSegmentationRequest* const requests[1] = {request.get()};
  std::optional<platform::SegmentationError> error;
  if (handler->Perform(requests, staged, &error)) return true;
  const bool explained = error.has_value() && !error->description.empty();
  platform::WriteDiagnosticLine(explained ? std::string_view(error->description)
                                          : std::string_view(kUnexplainedFailure));
  return false;
}

// The mask buffer of the first observation of the latest run, or null.
PixelBufferRef FirstMaskBuffer() {
  const platform::ObservationList* results = request->results();
  if (results == nullptr || results->empty()) return nullptr;
  return results->front().pixel_buffer();
}

// Makes `mask` exactly `count` zero bytes, giving up the old array first;
// false, with `mask` empty, when there is no memory for it.
bool SizeMask(size_t count) {
  if (mask.size() == count) return true;
  std::vector<uint8_t>().swap(mask);
  try {
    mask.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Packs the rows of the locked `mask_buffer` into `mask` and writes the mask
// answer; false, with nothing written, when the buffer cannot be read.
bool WriteMask(const PixelBuffer& mask_buffer) {
  const uint8_t* base = mask_buffer.base_address();
  if (base == nullptr) return false;
  const size_t mw = mask_buffer.width();
  const size_t mh = mask_buffer.height();
  const size_t stride = mask_buffer.bytes_per_row();
  constexpr size_t kMaxWord = std::numeric_limits<uint32_t>::max();
  if (mw > kMaxWord || mh > kMaxWord) return false;
  if (!SizeMask(mw * mh)) return false;
  for (size_t r = 0; r < mh; ++r) std::copy_n(base + r * stride, mw, mask.data() + r * mw);
  WriteHeader(static_cast<uint32_t>(mw), static_cast<uint32_t>(mh));
  // An empty mask may have no memory, and fwrite must not be given none.
  if (!mask.empty()) std::fwrite(mask.data(), 1, mask.size(), stdout);
  return true;
}

// Steps from staging to the mask answer; false when the empty answer is due.
// The references taken here are given up on return.
bool AnswerWithMask(uint32_t width, uint32_t height) {
  if (!StagePicture(width, height)) return false;
  const PixelBufferRef staged = picture;
  if (!CopyPixels(staged, width, height)) return false;
  if (!Segment(staged)) return false;
  const PixelBufferRef mask_buffer = FirstMaskBuffer();
  if (mask_buffer == nullptr) return false;
  mask_buffer->Lock(platform::kPixelBufferLockReadOnly);
  const bool written = WriteMask(*mask_buffer);
  mask_buffer->Unlock(platform::kPixelBufferLockReadOnly);
  return written;
}

}  // namespace

void ProcessPicture(uint32_t width, uint32_t height) {
  bool answered = false;
  // Memory that runs out on the way (the service's results, a description)
  // costs this picture its mask, not the process its life. Every throwing
  // step comes before the answer header, so no answer is ever half written.
  try {
    answered = AnswerWithMask(width, height);
  } catch (const std::bad_alloc&) {
    answered = false;
  }
  if (!answered) WriteHeader(0, 0);
  std::fflush(stdout);
}

void AnswerEmpty() {
  WriteHeader(0, 0);
  std::fflush(stdout);
}

}  // namespace orvane
