#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform/pixel_buffer.h"
#include "orvane/platform/segmentation.h"

namespace orvane::testing {

// What the scripted service does on every run.
struct Script {
  bool succeed = true;
  std::optional<std::string> error;  // the error object on failure; absent: none
  // The results on success: absent, or one observation per entry (a null entry
  // is an observation without a mask buffer).
  std::optional<std::vector<platform::PixelBufferRef>> results;
};

// Succeeds with one observation per buffer.
inline Script Observations(std::vector<platform::PixelBufferRef> buffers) {
  return Script{true, std::nullopt, std::move(buffers)};
}
// Succeeds without results.
inline Script NoResults() { return Script{true, std::nullopt, std::nullopt}; }
// Fails, with an error object when `error` is present.
inline Script Failure(std::optional<std::string> error) {
  return Script{false, std::move(error), std::nullopt};
}

// A segmentation service that plays a script and notes what it was given.
class ScriptedHandler final : public platform::SequenceRequestHandler {
 public:
  explicit ScriptedHandler(Script script) : script_(std::move(script)) {}

  bool Perform(std::span<platform::PersonSegmentationRequest* const> requests,
               const platform::PixelBufferRef& picture,
               std::optional<platform::SegmentationError>* error) override;

  int runs() const { return runs_; }
  // The picture of the latest run, rows packed, as the service could read it.
  const std::vector<uint8_t>& seen_bgra() const { return seen_bgra_; }
  // True when a run was given a picture that was still locked.
  bool saw_locked_picture() const { return saw_locked_picture_; }

 private:
  Script script_;
  int runs_ = 0;
  std::vector<uint8_t> seen_bgra_;
  bool saw_locked_picture_ = false;
};

// A one-byte-per-pixel mask buffer of width x height holding `packed` (rows
// back to back), with `padding` bytes of 0xEE after each row.
platform::PixelBufferRef MaskBuffer(size_t width, size_t height, const std::vector<uint8_t>& packed,
                                    size_t padding = 0);

}  // namespace orvane::testing
