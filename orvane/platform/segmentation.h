#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/platform/pixel_buffer.h"

namespace orvane::platform {

// How much work a person segmentation spends per picture.
enum class QualityLevel : int {
  kAccurate = 0,  // a mask of the picture's own size
  kBalanced = 1,  // a smaller mask, faster
};

// Why a run of requests failed.
struct SegmentationError {
  std::string description;
};

// One result of a segmentation run: a mask as a pixel buffer, or none.
class PixelBufferObservation {
 public:
  explicit PixelBufferObservation(PixelBufferRef pixel_buffer)
      : pixel_buffer_(std::move(pixel_buffer)) {}

  const PixelBufferRef& pixel_buffer() const { return pixel_buffer_; }

 private:
  PixelBufferRef pixel_buffer_;
};

using ObservationList = std::vector<PixelBufferObservation>;

// What to segment and how: the people of a picture, at a quality level, with
// masks in an output pixel format. A handler runs it and leaves the results here.
class PersonSegmentationRequest {
 public:
  QualityLevel quality_level() const { return quality_level_; }
  void set_quality_level(QualityLevel level) { quality_level_ = level; }

  PixelFormat output_pixel_format() const { return output_pixel_format_; }
  void set_output_pixel_format(PixelFormat format) { output_pixel_format_ = format; }

  // The observations of the latest run, or null when there are none. The list
  // stays valid until the innermost open release scope closes, even if the
  // request runs again meanwhile.
  const ObservationList* results() const;

  // Set by the handler that runs the request.
  void set_results(std::shared_ptr<const ObservationList> results) {
    results_ = std::move(results);
  }

 private:
  QualityLevel quality_level_ = QualityLevel::kBalanced;
  PixelFormat output_pixel_format_ = PixelFormat::kOneComponent8;
  std::shared_ptr<const ObservationList> results_;
};

// Runs segmentation requests on a sequence of pictures; state carries from one
// picture to the next. One picture at a time.
class SequenceRequestHandler {
 public:
  virtual ~SequenceRequestHandler() = default;

  // Runs every request on `picture`, an unlocked BGRA pixel buffer, and leaves
  // the results on the requests. True on success. On failure returns false and
  // may set *error; the requests then have no results.
  virtual bool Perform(std::span<PersonSegmentationRequest* const> requests,
                       const PixelBufferRef& picture, std::optional<SegmentationError>* error) = 0;

  // Gets ready for `requests` ahead of the first picture, so that its answer
  // comes sooner. What fails here is tried again, and told, by Perform.
  virtual void Prepare(std::span<PersonSegmentationRequest* const> requests) {
    static_cast<void>(requests);
  }
};

}  // namespace orvane::platform
