/*
 * Plays back a fixed script in place of real segmentation, and builds the mask buffers such a
 * script can hand out. Each run first records the picture it was given, then clears the old
 * results, and only then fails, succeeds empty or publishes observations, so the recording is
 * there whatever the outcome.
 */
#include "tests/orvane/scripted_service.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvane::testing {

bool ScriptedHandler::Perform(std::span<platform::PersonSegmentationRequest* const> requests,
                              const platform::PixelBufferRef& picture,
                              std::optional<platform::SegmentationError>* error) {
  ++runs_;
  // Read before the Lock below, which would otherwise count as the caller's; once true it stays
  // true.
  saw_locked_picture_ = saw_locked_picture_ || picture->locked();
  picture->Lock(platform::kPixelBufferLockReadOnly);
  const size_t row = picture->width() * 4;
  seen_bgra_.resize(row * picture->height());
  for (size_t y = 0; y < picture->height(); ++y) {
    std::memcpy(seen_bgra_.data() + y * row, picture->base_address() + y * picture->bytes_per_row(),
                row);
  }
  picture->Unlock(platform::kPixelBufferLockReadOnly);

  // Cleared first, so a failure or a run without results leaves nothing from an earlier run.
  for (platform::PersonSegmentationRequest* each : requests) each->set_results(nullptr);
  if (!script_.succeed) {
    if (script_.error.has_value()) *error = platform::SegmentationError{*script_.error};
    return false;
  }
  if (!script_.results.has_value()) return true;
  auto list = std::make_shared<platform::ObservationList>();
  for (const platform::PixelBufferRef& buffer : *script_.results) list->emplace_back(buffer);
  for (platform::PersonSegmentationRequest* each : requests) each->set_results(list);
  return true;
}

platform::PixelBufferRef MaskBuffer(size_t width, size_t height, const std::vector<uint8_t>& packed,
                                    size_t padding) {
  // The buffer wraps memory that lives exactly as long as the buffer does.
  struct Holder {
    std::vector<uint8_t> memory;
    platform::PixelBufferRef buffer;
  };
  auto holder = std::make_shared<Holder>();
  const size_t stride = width + padding;
  // At least one byte, so that even an empty mask has memory to point to.
  holder->memory.assign(std::max<size_t>(1, stride * height), 0xEE);
  for (size_t y = 0; y < height; ++y) {
    std::copy_n(packed.data() + y * width, width, holder->memory.data() + y * stride);
  }
  holder->buffer = platform::PixelBuffer::CreateWithBytes(
      width, height, platform::PixelFormat::kOneComponent8, stride, holder->memory.data());
  // The returned pointer shares ownership of the holder, which keeps the pixels alive until the
  // last reference goes.
  return platform::PixelBufferRef(holder, holder->buffer.get());
}

}  // namespace orvane::testing
