#pragma once

// Pictures, masks and their comparison for the segmenter's tests and
// benchmarks: loading photos, pasting cut-out people onto backgrounds (whose
// shape is then the true mask), sensor noise, IoU and boundary accuracy.

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/engine/segmenter.h"

namespace orvane::engine::test {

// A BGRA picture, rows stride bytes apart.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> bgra;
};

// One byte per pixel, rows back to back: a mask or a true mask.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;

  uint8_t at(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
};

// Reads a photo (any format stb_image reads) as opaque BGRA; width 0 on failure.
Picture LoadPicture(const std::string& path);
// Reads a grey-level image as a plane; width 0 on failure.
Plane LoadPlane(const std::string& path);

// Scales a picture or a plane (box filter down, bilinear up).
Picture Resize(const Picture& src, int width, int height);
Plane Resize(const Plane& src, int width, int height);
// Copies a picture into rows stride_pad bytes longer than needed.
Picture WithPaddedRows(const Picture& src, int stride_pad);
// The rows of a segmenter's mask, copied out.
Plane CopyMask(const MaskView& mask);

// A person cut out of a photo: the photo and the cut-out's shape (255 inside).
struct Cutout {
  Picture picture;
  Plane shape;
};

// The head and shoulders of the astronaut of the skimage samples, cut out
// along a shape kept with the tests.
Cutout LoadAstronaut();

// A picture whose true mask is known: a background with people pasted on.
struct Composite {
  Picture picture;
  Plane truth;  // 255 where a pasted person is, 0 elsewhere
};

// Starts a composite on a background stretched to width x height.
Composite StartComposite(const Picture& background, int width, int height);
// Pastes the cut-out scaled to `height` rows with its top-left corner at
// (x, y), mirrored if asked; parts outside the picture are dropped.
void Paste(const Cutout& cutout, int x, int y, int height, bool mirror, Composite* composite);

// A named composite with people pasted at a known size and place.
struct Scene {
  std::string name;
  Composite composite;
};

// Composites at width x height on two person-free backgrounds: one large
// person, one a third and one an eighth of the picture's height, and two at
// once.
std::vector<Scene> KnownTruthScenes(int width, int height);

// Adds Gaussian-like noise of about sigma levels to every colour byte,
// deterministically from seed.
Picture AddNoise(const Picture& src, double sigma, uint32_t seed);

// Intersection over union of mask >= 128 and truth >= 128 (same size).
double IoU(const Plane& mask, const Plane& truth);
// Boundary F-measure: how well the edges of mask >= 128 and truth >= 128
// match, an edge pixel counting as matched within `tolerance` pixels.
double BoundaryF(const Plane& mask, const Plane& truth, int tolerance);
// Mean absolute change per pixel between two masks of one size, in levels.
double MeanChange(const Plane& a, const Plane& b);

}  // namespace orvane::engine::test
