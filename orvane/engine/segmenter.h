#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvane/engine/status.h"

namespace orvane::engine {

// How much work the segmenter spends per picture.
enum class Quality : int {
  kAccurate = 0,  // a mask of the picture's own size, refined around the people
  kBalanced = 1,  // a mask of at most 512 on its long side
};

// A mask owned by the segmenter: one byte per pixel, 0 background to 255 person.
// Valid until the next Segment call or the segmenter's destruction.
struct MaskView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, >= width
};

// Turns BGRA pictures into person masks. Pictures are a sequence: state carries
// from one picture to the next (temporal smoothing while the size stays the
// same). Not thread-safe; one picture at a time.
class Segmenter {
 public:
  // Builds the engine over the embedded models into *segmenter. On failure
  // *segmenter is null and the status says why in one line; a lack of memory,
  // which more memory may mend, is kOutOfMemory. A model other than the
  // selfie network that cannot be built yet is tried again by the first
  // picture, whose failure then says why.
  static Status Create(Quality quality, std::unique_ptr<Segmenter>* segmenter);

  virtual ~Segmenter() = default;

  // Segments one BGRA picture of 1..4096 pixels per side whose rows are
  // src_stride bytes apart (>= 4 * width). On success fills *mask and returns
  // true; on failure returns false with *error set to a one-line description.
  virtual bool Segment(const uint8_t* src_bgra, int src_stride, int width, int height,
                       MaskView* mask, std::string* error) = 0;
};

}  // namespace orvane::engine
