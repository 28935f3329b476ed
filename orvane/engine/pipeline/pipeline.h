#pragma once

// A quality level's way from a picture to its mask: a list of named stages
// run in order, with what carries over from one picture to the next held by
// the pipeline and handed to the stages that use it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

// The mask a pipeline makes: one byte per pixel, rows back to back.
struct MaskBuffer {
  std::vector<uint8_t> data;
  int width = 0;
  int height = 0;
};

class Pipeline {
 public:
  virtual ~Pipeline() = default;

  // Sizes the pipeline's buffers for pictures of width x height, and *mask
  // for their masks, and starts a sequence afresh. Allocates; so does the
  // body tracker, which builds its models on its first picture (unless
  // BuildModels has) and sizes its own buffers on the first picture of each
  // size.
  virtual void Prepare(int width, int height, MaskBuffer* mask) = 0;

  // Builds the models that the first picture would build, ahead of it. False
  // with *error set on failure; the first picture then tries again.
  virtual bool BuildModels(std::string* error) = 0;

  // Segments one BGRA picture of the prepared size (rows src_stride bytes
  // apart) into *mask, continuing the sequence. False with *error set on
  // failure; the next picture then needs a Prepare.
  virtual bool Run(const uint8_t* src_bgra, int src_stride, MaskBuffer* mask,
                   std::string* error) = 0;
};

// Balanced: the selfie network's look at the whole picture, smoothed over
// time, enlarged to a mask of at most kBalancedMaxSide on its long side.
inline constexpr int kBalancedMaxSide = 512;
std::unique_ptr<Pipeline> MakeBalancedPipeline(std::unique_ptr<Network> selfie);

// Accurate: a mask of the picture's own size, with the whole bodies in view
// and closer looks at the people, fitted to the picture's own edges.
std::unique_ptr<Pipeline> MakeAccuratePipeline(std::unique_ptr<Network> selfie);

// The size with the aspect ratio of width x height whose long side is at
// most max_side, into *fit_width x *fit_height.
void FitLongSide(int width, int height, int max_side, int* fit_width, int* fit_height);

}  // namespace orvane::engine
