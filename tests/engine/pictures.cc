/*
 * Builds pictures whose correct mask is known and scores masks against them. Photos are decoded by
 * stb_image, reordered to BGRA and scaled by libyuv; cut-outs are then pasted onto them while a
 * truth plane is marked at the same pixels, so picture and truth stay in step. IoU and the
 * boundary score split levels at 128, whereas MeanChange compares the raw levels. The loaders
 * report failure as an empty result, and the scorers index both planes alike, so these must share
 * one size.
 */
#include "tests/engine/pictures.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "libyuv/scale.h"
#include "libyuv/scale_argb.h"

namespace orvane::engine::test {

namespace {

// Pixels of mask >= 128 that touch a pixel below 128 (4-neighbourhood).
std::vector<uint8_t> Edges(const Plane& plane) {
  std::vector<uint8_t> edges(plane.data.size(), 0);
  const auto on = [&](int x, int y) { return plane.at(x, y) >= 128; };
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) {
      if (!on(x, y)) continue;
      // Only neighbours inside the picture count, so a person cut off by the picture's border has
      // no edge along it, and a fully set plane has no edges at all.
      const bool edge = (x > 0 && !on(x - 1, y)) || (x + 1 < plane.width && !on(x + 1, y)) ||
                        (y > 0 && !on(x, y - 1)) || (y + 1 < plane.height && !on(x, y + 1));
      edges[static_cast<size_t>(y) * plane.width + x] = edge;
    }
  }
  return edges;
}

// Marks every pixel within `radius` (square window) of a set pixel.
std::vector<uint8_t> Dilate(const std::vector<uint8_t>& set, int width, int height, int radius) {
  std::vector<uint8_t> rows(set.size(), 0), out(set.size(), 0);
  // prefix[k] counts the set pixels before position k, hence one slot more than the longer side;
  // prefix[0] is never written and stays 0. The row and column passes share the buffer.
  std::vector<int> prefix(static_cast<size_t>(std::max(width, height)) + 1);
  const auto window = [&](int n, int i) {
    // The window is cut off at the ends: with n = 5, i = 0 and radius = 1 this is prefix[2] -
    // prefix[0], which covers pixels 0 and 1.
    return prefix[std::min(n, i + radius + 1)] - prefix[std::max(0, i - radius)] > 0;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + set[static_cast<size_t>(y) * width + x];
    for (int x = 0; x < width; ++x) rows[static_cast<size_t>(y) * width + x] = window(width, x);
  }
  // Spreading the row result along the columns completes the square window, and the cost does not
  // grow with the radius.
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) prefix[y + 1] = prefix[y] + rows[static_cast<size_t>(y) * width + x];
    for (int y = 0; y < height; ++y) out[static_cast<size_t>(y) * width + x] = window(height, y);
  }
  return out;
}

// Share of the pixels set in `edges` that are set in `near`.
double Matched(const std::vector<uint8_t>& edges, const std::vector<uint8_t>& near) {
  size_t total = 0, hit = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    total += edges[i];
    hit += edges[i] && near[i];
  }
  // Having no edges counts as a full match. Two empty masks therefore score 1 in BoundaryF, while
  // an empty mask against a real person gets precision 1 but recall 0, and so 0.
  return total == 0 ? 1.0 : static_cast<double>(hit) / static_cast<double>(total);
}

}  // namespace

Picture LoadPicture(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  // The last argument makes stb_image deliver four bytes per pixel whatever the file holds;
  // channels receives the file's own count and must not be used for sizes.
  stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (rgba == nullptr) return {};
  Picture picture{width, height, 4 * width, std::vector<uint8_t>(rgba, rgba + 4 * width * height)};
  stbi_image_free(rgba);
  for (size_t i = 0; i < picture.bgra.size(); i += 4) std::swap(picture.bgra[i], picture.bgra[i + 2]);
  return picture;
}

Plane LoadPlane(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* grey = stbi_load(path.c_str(), &width, &height, &channels, 1);
  if (grey == nullptr) return {};
  Plane plane{width, height, std::vector<uint8_t>(grey, grey + width * height)};
  stbi_image_free(grey);
  return plane;
}

Picture Resize(const Picture& src, int width, int height) {
  Picture dst{width, height, 4 * width, std::vector<uint8_t>(static_cast<size_t>(4) * width * height)};
  libyuv::ARGBScale(src.bgra.data(), src.stride, src.width, src.height, dst.bgra.data(),
                    dst.stride, width, height, libyuv::kFilterBox);
  return dst;
}

Plane Resize(const Plane& src, int width, int height) {
  Plane dst{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  // Planes have no padding, so the width doubles as the stride. Filtering leaves levels between 0
  // and 255 along a mask's outline, which Paste splits again at 128.
  libyuv::ScalePlane(src.data.data(), src.width, src.width, src.height, dst.data.data(), width,
                     width, height, libyuv::kFilterBox);
  return dst;
}

Picture WithPaddedRows(const Picture& src, int stride_pad) {
  Picture dst{src.width, src.height, 4 * src.width + stride_pad, {}};
  // The row copies overwrite only the first 4 * width bytes of each row, so the padding keeps this
  // non-zero filler and would show up as pixels if a reader ignored the stride.
  dst.bgra.assign(static_cast<size_t>(dst.stride) * src.height, 0xAB);
  for (int y = 0; y < src.height; ++y) {
    std::copy_n(&src.bgra[static_cast<size_t>(y) * src.stride], 4 * src.width,
                &dst.bgra[static_cast<size_t>(y) * dst.stride]);
  }
  return dst;
}

Plane CopyMask(const MaskView& mask) {
  Plane plane{mask.width, mask.height, std::vector<uint8_t>(static_cast<size_t>(mask.width) * mask.height)};
  for (int y = 0; y < mask.height; ++y) {
    std::copy_n(mask.data + static_cast<ptrdiff_t>(y) * mask.stride, mask.width,
                &plane.data[static_cast<size_t>(y) * mask.width]);
  }
  return plane;
}

Cutout LoadAstronaut() {
  Cutout cutout{LoadPicture(TEST_SKIMAGE_DIR "/astronaut.png"),
                LoadPlane(TEST_DATA_DIR "/astronaut_shape.png")};
  // The shape covers the head and shoulders: the photo's top rows.
  cutout.picture.height = std::min(cutout.picture.height, cutout.shape.height);
  // Rows run from the top without gaps, so shortening the buffer drops the bottom ones. Paste
  // scales photo and shape to one common size, which lines them up only if both cover the same
  // area.
  cutout.picture.bgra.resize(static_cast<size_t>(cutout.picture.stride) * cutout.picture.height);
  return cutout;
}

Composite StartComposite(const Picture& background, int width, int height) {
  return Composite{Resize(background, width, height),
                   Plane{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)}};
}

void Paste(const Cutout& cutout, int x, int y, int height, bool mirror, Composite* composite) {
  // The width follows the photo's proportions: a 300 x 400 cut-out pasted 100 rows high becomes 75
  // wide. At least one column is kept for very narrow results.
  const int width = std::max(1, static_cast<int>(std::lround(static_cast<double>(cutout.picture.width) *
                                                             height / cutout.picture.height)));
  const Picture person = Resize(cutout.picture, width, height);
  const Plane shape = Resize(cutout.shape, width, height);
  Picture& dst = composite->picture;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const int dx = x + i, dy = y + j;
      if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
      const int si = mirror ? width - 1 - i : i;
      // The cut is hard, without blending, so each pixel belongs wholly to the person or to the
      // background. Where people overlap, the later one covers the earlier and the truth stays
      // 255.
      if (shape.at(si, j) < 128) continue;
      std::copy_n(&person.bgra[static_cast<size_t>(j) * person.stride + 4 * si], 4,
                  &dst.bgra[static_cast<size_t>(dy) * dst.stride + 4 * dx]);
      composite->truth.data[static_cast<size_t>(dy) * dst.width + dx] = 255;
    }
  }
}

std::vector<Scene> KnownTruthScenes(int width, int height) {
  const Cutout astronaut = LoadAstronaut();
  const struct {
    const char* name;
    const char* file;
  } backgrounds[] = {{"building", TEST_PHOTO_DIR "/building.jpg"},
                     {"rocket", TEST_SKIMAGE_DIR "/rocket.jpg"}};
  // Person height and left edge as shares of the picture; people stand on
  // the bottom edge.
  struct Person {
    double height, x;
    bool mirror;
  };
  // QualityScenes takes the group from the part of the scene name after the last underscore and
  // repeats these heights and left edges, so both places must change together.
  const struct {
    const char* name;
    std::vector<Person> people;
  } placements[] = {{"large", {{1.0, 0.25, false}}},
                    {"third", {{1.0 / 3, 0.6, false}}},
                    {"eighth", {{1.0 / 8, 0.3, true}}},
                    {"two", {{0.5, 0.1, false}, {0.5, 0.6, true}}}};
  std::vector<Scene> scenes;
  for (const auto& background : backgrounds) {
    const Picture photo = LoadPicture(background.file);
    for (const auto& placement : placements) {
      Composite composite = StartComposite(photo, width, height);
      for (const Person& person : placement.people) {
        // At a height of 720, "third" gives 240 rows, pasted from row 480 down to the bottom edge.
        const int rows = static_cast<int>(std::lround(person.height * height));
        Paste(astronaut, static_cast<int>(std::lround(person.x * width)), height - rows, rows,
              person.mirror, &composite);
      }
      scenes.push_back(Scene{std::string(background.name) + "_" + placement.name,
                             std::move(composite)});
    }
  }
  return scenes;
}

Picture AddNoise(const Picture& src, double sigma, uint32_t seed) {
  Picture dst = src;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int y = 0; y < dst.height; ++y) {
    uint8_t* row = &dst.bgra[static_cast<size_t>(y) * dst.stride];
    for (int x = 0; x < 4 * dst.width; ++x) {
      // Alpha is skipped before a number is drawn, so it stays as it was and uses up none of the
      // random sequence.
      if (x % 4 == 3) continue;
      row[x] = static_cast<uint8_t>(std::clamp(std::lround(row[x] + noise(rng)), 0L, 255L));
    }
  }
  return dst;
}

double IoU(const Plane& mask, const Plane& truth) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < truth.data.size(); ++i) {
    const bool m = mask.data[i] >= 128, t = truth.data[i] >= 128;
    both += m && t;
    either += m || t;
  }
  // Two empty masks agree completely, which also avoids dividing by zero.
  return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

double BoundaryF(const Plane& mask, const Plane& truth, int tolerance) {
  const std::vector<uint8_t> mask_edges = Edges(mask), truth_edges = Edges(truth);
  // Precision falls when the mask has outlines where the truth has none; recall falls when
  // outlines of the truth are missed.
  const double precision =
      Matched(mask_edges, Dilate(truth_edges, truth.width, truth.height, tolerance));
  const double recall =
      Matched(truth_edges, Dilate(mask_edges, truth.width, truth.height, tolerance));
  return precision + recall == 0 ? 0.0 : 2 * precision * recall / (precision + recall);
}

double MeanChange(const Plane& a, const Plane& b) {
  double sum = 0;
  for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(a.data[i] - b.data[i]);
  return sum / static_cast<double>(a.data.size());
}

}  // namespace orvane::engine::test
