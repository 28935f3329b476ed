/*
 * Gathers material for judging a segmenter and turns its masks into numbers. One half builds
 * scenes with known truth from cut-outs, lists regions and photos where nobody should be found,
 * and reads frames of a street clip through an ffmpeg pipe. The other half scores masks by leg
 * coverage, levels, flicker, shares of a box and area outside the people. Masks are compared at
 * the size of their picture, which SegmentAtPictureSize provides. The list readers give up on the
 * first bad line and return nothing rather than a partial set, and those with an error argument
 * say where it was.
 */
#include "tests/engine/quality.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace orvane::engine::test {

namespace {

// Widens before multiplying, so the offset is computed in size_t and not in int.
size_t Index(int x, int y, int width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// Copies a box out of a picture.
Picture Crop(const Picture& src, const Box& box) {
  Picture dst{box.width, box.height, 4 * box.width,
              std::vector<uint8_t>(static_cast<size_t>(4) * box.width * box.height)};
  for (int y = 0; y < box.height; ++y) {
    // The box has to lie inside the picture, since nothing is clipped here; LoadWholeBodies
    // compares its right and bottom ends with the photo first.
    std::copy_n(&src.bgra[static_cast<size_t>(box.y + y) * src.stride + 4 * box.x], 4 * box.width,
                &dst.bgra[static_cast<size_t>(y) * dst.stride]);
  }
  return dst;
}

// Reads an RGBA cut-out: the colours as an opaque picture, alpha as its shape.
Cutout LoadRgbaCutout(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (rgba == nullptr) return {};
  Cutout cutout{
      Picture{width, height, 4 * width, std::vector<uint8_t>(rgba, rgba + 4 * width * height)},
      Plane{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)}};
  stbi_image_free(rgba);
  for (size_t i = 0; i < cutout.shape.data.size(); ++i) {
    uint8_t* px = &cutout.picture.bgra[4 * i];
    std::swap(px[0], px[2]);
    // Alpha has to be saved to the shape before the next line overwrites it. The colours under
    // transparent pixels remain in the picture, and only the shape tells which of them belong to
    // the person.
    cutout.shape.data[i] = px[3];
    px[3] = 255;
  }
  return cutout;
}

// Averages a plane over a (2 * radius + 1)^2 window, edges clamped.
Plane BoxBlur(const Plane& src, int radius) {
  if (radius <= 0) return src;
  const int w = src.width, h = src.height;
  // dst starts as a copy of rows merely to get its size; the second pass overwrites every byte of
  // it.
  Plane rows{w, h, std::vector<uint8_t>(src.data.size())}, dst = rows;
  const int n = 2 * radius + 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      // Clamping repeats the border pixel, so a shape that touches the border is not faded there.
      // For the row 0, 0, 255 and radius 1, the last pixel becomes (0 + 255 + 255 + 1) / 3 = 170.
      for (int k = -radius; k <= radius; ++k) sum += src.at(std::clamp(x + k, 0, w - 1), y);
      rows.data[Index(x, y, w)] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int k = -radius; k <= radius; ++k) sum += rows.at(x, std::clamp(y + k, 0, h - 1));
      // Blurring the rounded row averages along the columns gives the square window with 2 * n
      // reads per pixel instead of n * n. Adding n / 2 rounds to nearest in both passes.
      dst.data[Index(x, y, w)] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
  return dst;
}

// Marks every pixel within `radius` (square window) of a set pixel.
std::vector<uint8_t> Grow(const std::vector<uint8_t>& set, int width, int height, int radius) {
  // Works like Dilate in pictures.cc, which sits in that file's unnamed namespace and cannot be
  // called from here; a change to one does not reach the other.
  std::vector<uint8_t> rows(set.size(), 0), out(set.size(), 0);
  std::vector<int> prefix(static_cast<size_t>(std::max(width, height)) + 1, 0);
  const auto any = [&](int n, int i) {
    // The running counts on both sides of the window differ exactly when it holds a set pixel, so
    // the input must be 0 or 1 per pixel and the radius costs nothing extra.
    return prefix[static_cast<size_t>(std::min(n, i + radius + 1))] -
               prefix[static_cast<size_t>(std::max(0, i - radius))] >
           0;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + set[Index(x, y, width)];
    for (int x = 0; x < width; ++x) rows[Index(x, y, width)] = any(width, x);
  }
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y)
      prefix[static_cast<size_t>(y) + 1] =
          prefix[static_cast<size_t>(y)] + rows[Index(x, y, width)];
    for (int y = 0; y < height; ++y) out[Index(x, y, width)] = any(height, y);
  }
  return out;
}

// Clips a box to a width x height picture.
Box Clip(const Box& box, int width, int height) {
  // Both corners are clamped, not the size, so the part that is cut off also leaves the width and
  // height. Box{-10, 5, 30, 20} in a 100 x 100 picture becomes Box{0, 5, 20, 20}, and a box wholly
  // outside ends up with no area.
  const int x0 = std::clamp(box.x, 0, width), y0 = std::clamp(box.y, 0, height);
  const int x1 = std::clamp(box.x + box.width, 0, width);
  const int y1 = std::clamp(box.y + box.height, 0, height);
  return Box{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// Returns everybody in the list or nobody: one malformed line, unreadable image or mismatched size
// discards the people read so far. A missing list also gives an empty result, on which
// QualityScenes leaves out its body scenes.
std::vector<Person> LoadWholeBodies() {
  std::ifstream list(TEST_DATA_DIR "/truth_people.txt");
  std::vector<Person> people;
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, source;
    Box box;
    if (!(fields >> name >> source >> box.x >> box.y >> box.width >> box.height)) return {};
    const std::string file = TEST_DATA_DIR "/truth_" + name + ".png";
    Cutout cutout;
    // An '@' in the source marks a person whose colours are stored in the RGBA file itself. For
    // the others that file holds just the shape, and the colours are cut from the named photo.
    if (source.find('@') != std::string::npos) {
      cutout = LoadRgbaCutout(file);
    } else {
      const Picture photo = LoadPicture(TEST_PHOTO_DIR "/" + source);
      cutout.shape = LoadPlane(file);
      // A photo that failed to load has width 0, so this test catches it as well and Crop never
      // reads from an empty buffer.
      if (photo.width < box.x + box.width || photo.height < box.y + box.height) return {};
      cutout.picture = Crop(photo, box);
    }
    // Shape and colours must match the listed box exactly, because pasting scales both to one size
    // and a difference would shift the outline against the person.
    if (cutout.picture.width != box.width || cutout.shape.width != box.width ||
        cutout.shape.height != box.height) {
      return {};
    }
    people.push_back(Person{name, std::move(cutout)});
  }
  return people;
}

// Like Paste, but the outline is blended over a few pixels and the truth keeps the same soft
// levels. Returns the extent of the pixels this person covers by at least half, after cutting at
// the picture's border; people pasted later may hide part of it without changing the box.
Box PasteFeathered(const Cutout& cutout, int x, int y, int height, bool mirror, int feather,
                   Composite* composite) {
  const int width =
      std::max(1, static_cast<int>(std::lround(static_cast<double>(cutout.picture.width) * height /
                                               cutout.picture.height)));
  const Picture person = Resize(cutout.picture, width, height);
  // The blur runs after scaling, so feather is measured in pixels of the final picture.
  const Plane alpha = BoxBlur(Resize(cutout.shape, width, height), feather);
  Picture& dst = composite->picture;
  // The box starts inside out, so the first covered pixel sets all four sides. x1 and y1 lie one
  // past the last pixel, which makes the size a plain difference.
  int x0 = dst.width, y0 = dst.height, x1 = 0, y1 = 0;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const int dx = x + i, dy = y + j;
      if (dx < 0 || dy < 0 || dx >= dst.width || dy >= dst.height) continue;
      const int si = mirror ? width - 1 - i : i;
      const int a = alpha.at(si, j);
      if (a == 0) continue;
      const uint8_t* s = &person.bgra[static_cast<size_t>(j) * person.stride + 4 * si];
      uint8_t* d = &dst.bgra[static_cast<size_t>(dy) * dst.stride + 4 * dx];
      // Adding 127 rounds the division by 255. With a = 128, a source of 200 over a background of
      // 100 gives (25600 + 12700 + 127) / 255 = 150. The fourth byte of the background is left as
      // it is.
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
      uint8_t& t = composite->truth.data[Index(dx, dy, dst.width)];
      // Coverage adds up where soft edges overlap and cannot exceed 255: a second person with a =
      // 128 over a truth of 128 gives 128 + 64 = 192.
      t = static_cast<uint8_t>(a + (t * (255 - a) + 127) / 255);
      if (a >= 128) {
        x0 = std::min(x0, dx), y0 = std::min(y0, dy);
        x1 = std::max(x1, dx + 1), y1 = std::max(y1, dy + 1);
      }
    }
  }
  // A person who is nowhere at least half opaque inside the picture yields an empty box, and
  // QualityScenes still stores it.
  return x1 > x0 ? Box{x0, y0, x1 - x0, y1 - y0} : Box{};
}

std::vector<QualityScene> QualityScenes(int width, int height, int body_scenes) {
  std::vector<QualityScene> scenes;
  const Cutout astronaut = LoadAstronaut();
  const double astronaut_aspect =
      static_cast<double>(astronaut.picture.width) / astronaut.picture.height;
  for (Scene& scene : KnownTruthScenes(width, height)) {
    // "building_eighth" gives the group "eighth". A name outside the four groups below would leave
    // places empty and the scene without boxes.
    const std::string group = scene.name.substr(scene.name.rfind('_') + 1);
    // Where KnownTruthScenes pastes the astronaut (share of the height, left
    // edge as a share of the width; feet on the bottom edge); each person's
    // box is the truth's extent within that rectangle.
    std::vector<std::pair<double, double>> places;
    if (group == "large") places = {{1.0, 0.25}};
    if (group == "third") places = {{1.0 / 3, 0.6}};
    if (group == "eighth") places = {{1.0 / 8, 0.3}};
    if (group == "two") places = {{0.5, 0.1}, {0.5, 0.6}};
    std::vector<Box> boxes;
    const Plane& truth = scene.composite.truth;
    for (const auto& [share, left] : places) {
      // These roundings follow those in KnownTruthScenes and Paste, so the rectangle covers the
      // pasted person. In a 1280 x 720 picture, "eighth" is 90 rows high and starts at column 384,
      // row 630.
      const int rows = static_cast<int>(std::lround(share * height));
      const int cols = static_cast<int>(std::lround(astronaut_aspect * rows));
      const Box area =
          Clip(Box{static_cast<int>(std::lround(left * width)), height - rows, cols, rows}, width,
               height);
      int x0 = width, y0 = height, x1 = 0, y1 = 0;
      for (int yy = area.y; yy < area.y + area.height; ++yy) {
        for (int xx = area.x; xx < area.x + area.width; ++xx) {
          // The rectangle also holds background around the head and shoulders, so the box is
          // tightened to the pixels of the truth.
          if (truth.at(xx, yy) < 128) continue;
          x0 = std::min(x0, xx), y0 = std::min(y0, yy), x1 = std::max(x1, xx + 1),
          y1 = std::max(y1, yy + 1);
        }
      }
      if (x1 > x0) boxes.push_back(Box{x0, y0, x1 - x0, y1 - y0});
    }
    // truth refers into scene.composite, so the boxes have to be finished before the composite is
    // moved away.
    scenes.push_back(QualityScene{group, scene.name, std::move(scene.composite), std::move(boxes)});
  }

  const std::vector<Person> people = LoadWholeBodies();
  const struct {
    const char* name;
    const char* file;
  } backgrounds[] = {{"building", TEST_PHOTO_DIR "/building.jpg"},
                     {"rocket", TEST_SKIMAGE_DIR "/rocket.jpg"},
                     {"street", TEST_PHOTO_DIR "/leuvenA.jpg"},
                     {"garage", TEST_SKIMAGE_DIR "/motorcycle_left.png"}};
  // Each person: height as a share of the picture's, centre as a share of
  // its width, feet as a share of its height.
  struct Place {
    double height, centre, feet;
  };
  // In a picture 720 rows high the first layout asks for a person of 540 rows whose feet reach row
  // 706. People are pasted in the order listed, so a later one covers an earlier one where they
  // meet.
  const std::vector<std::vector<Place>> layouts = {
      {{0.75, 0.40, 0.98}},
      {{0.50, 0.65, 0.95}},
      {{0.25, 0.30, 0.90}},
      {{0.50, 0.25, 0.97}, {0.33, 0.75, 0.90}},
      {{0.75, 0.20, 0.99}, {0.50, 0.55, 0.95}, {0.25, 0.85, 0.85}},
      {{0.33, 0.42, 0.92}, {0.30, 0.58, 0.90}},
  };
  if (people.empty()) return scenes;
  std::vector<Picture> photos;
  for (const auto& background : backgrounds) photos.push_back(LoadPicture(background.file));
  // A negative count asks for every layout and 0 for none; the loop below stops at the last layout
  // however many are requested.
  const int count = body_scenes < 0 ? static_cast<int>(layouts.size()) : body_scenes;
  // People cut from photos (tall boxes) fill the places of half the height
  // or more, the small ones from video frames the rest, so that nobody is
  // blown up into a blur.
  std::vector<const Cutout*> sharp, small;
  for (const Person& person : people) {
    (person.cutout.picture.height >= 200 ? sharp : small).push_back(&person.cutout);
  }
  if (sharp.empty() && small.empty()) return scenes;
  // If one kind is missing, the other fills its places too, which keeps the modulo below from
  // dividing by zero.
  if (sharp.empty()) sharp = small;
  if (small.empty()) small = sharp;
  size_t next_person = 0, next_sharp = 0, next_small = 0;
  for (int s = 0; s < count && s < static_cast<int>(layouts.size()); ++s) {
    // There are more layouts than backgrounds, so scenes 4 and 5 return to the building and the
    // rocket.
    const size_t b = static_cast<size_t>(s) % photos.size();
    QualityScene scene{"body",
                       std::string("body_") + backgrounds[b].name + "_" + std::to_string(s),
                       StartComposite(photos[b], width, height),
                       {}};
    for (const Place& place : layouts[static_cast<size_t>(s)]) {
      // Both counters run on from scene to scene, so the cut-outs take turns over the whole set
      // instead of starting again with the first one each time.
      const Cutout& cutout = place.height >= 0.5 ? *sharp[next_sharp++ % sharp.size()]
                                                 : *small[next_small++ % small.size()];
      ++next_person;
      // As tall as asked, but no wider than 90% of the picture.
      const double aspect = static_cast<double>(cutout.picture.width) / cutout.picture.height;
      // In a 640 x 480 picture a cut-out twice as wide as high, asked for at 0.75, is held to
      // min(360, 288) = 288 rows and 576 columns. The limit also keeps width - cols from going
      // negative, as the clamp for x needs.
      const int rows =
          static_cast<int>(std::lround(std::min(place.height * height, 0.9 * width / aspect)));
      const int cols = static_cast<int>(std::lround(rows * aspect));
      const int x = std::clamp(static_cast<int>(std::lround(place.centre * width)) - cols / 2, 0,
                               width - cols);
      const int y =
          std::clamp(static_cast<int>(std::lround(place.feet * height)) - rows, 0, height - rows);
      const int feather = std::max(1, rows / 300);  // a 3x3 average up to 600 rows
      // The sum of scene number and running person number decides the mirroring. It is odd for the
      // single people of scenes 0 to 2; the first mirrored person is the second one in scene 3,
      // with 3 + 5 = 8.
      const Box box =
          PasteFeathered(cutout, x, y, rows, (s + static_cast<int>(next_person)) % 2 == 0, feather,
                         &scene.composite);
      scene.people.push_back(box);
    }
    scenes.push_back(std::move(scene));
  }
  return scenes;
}

double BoundaryFAt(const Plane& mask, const Plane& truth, double share_of_diagonal) {
  // Tying the tolerance to the diagonal makes scores comparable between picture sizes: 640 x 480
  // has a diagonal of 800, so a share of 0.005 allows 4 pixels. It never falls below 1.
  const double diagonal = std::hypot(truth.width, truth.height);
  return BoundaryF(mask, truth,
                   std::max(1, static_cast<int>(std::lround(share_of_diagonal * diagonal))));
}

double LegRecall(const Plane& mask, const Plane& truth, const Box& box) {
  // The legs are the lowest 40% of the box, rounded up: 40 rows of 100, but 41 of 101. They are
  // measured on the full box and clipped afterwards, so a box reaching below the picture keeps
  // only the part of its legs that is visible.
  const Box legs = Clip(Box{box.x, box.y + box.height - (box.height * 2 + 4) / 5, box.width,
                            (box.height * 2 + 4) / 5},
                        truth.width, truth.height);
  size_t total = 0, covered = 0;
  for (int y = legs.y; y < legs.y + legs.height; ++y) {
    for (int x = legs.x; x < legs.x + legs.width; ++x) {
      if (truth.at(x, y) < 128) continue;
      ++total;
      covered += mask.at(x, y) >= 128;
    }
  }
  // Without truth pixels in the leg area there is nothing to miss, so the score is 1. Mask pixels
  // outside the truth do not lower it; this is recall alone.
  return total == 0 ? 1.0 : static_cast<double>(covered) / static_cast<double>(total);
}

// Works on raw levels without the split at 128, so a faint response that the other scores ignore
// still shows in the maximum and the mean.
Level MaskLevel(const Plane& mask, const Box& box) {
  const Box b = Clip(box, mask.width, mask.height);
  Level level;
  double sum = 0;
  for (int y = b.y; y < b.y + b.height; ++y) {
    for (int x = b.x; x < b.x + b.width; ++x) {
      level.max = std::max(level.max, static_cast<int>(mask.at(x, y)));
      sum += mask.at(x, y);
    }
  }
  const double n = static_cast<double>(b.width) * b.height;
  level.mean = n == 0 ? 0 : sum / n;
  return level;
}

// The boxes are in pixels of the photo at its own size, so a mask must be brought to that size
// before it is measured against them. A photo that fails to load remains in the list with width 0.
std::vector<GhostPhoto> LoadGhostPhotos() {
  return {
      // The flag on the left, the shuttle model on the right.
      {"astronaut",
       LoadPicture(TEST_SKIMAGE_DIR "/astronaut.png"),
       {{0, 20, 75, 200}, {370, 20, 90, 240}}},
      // The notice on the door below the ball, the sign on the wall.
      {"basketball2",
       LoadPicture(TEST_PHOTO_DIR "/basketball2.png"),
       {{168, 168, 26, 26}, {213, 133, 26, 35}}},
      // The ball, the grass left of his feet and right of the ball.
      {"messi5",
       LoadPicture(TEST_PHOTO_DIR "/messi5.jpg"),
       {{333, 287, 58, 50}, {60, 282, 150, 58}, {395, 298, 150, 42}}},
  };
}

std::vector<GhostPhoto> LoadPersonFreePhotos() {
  std::vector<GhostPhoto> photos = {
      {"leuvenA", LoadPicture(TEST_PHOTO_DIR "/leuvenA.jpg"), {}},
      {"home", LoadPicture(TEST_PHOTO_DIR "/home.jpg"), {}},
      {"motorcycle", LoadPicture(TEST_SKIMAGE_DIR "/motorcycle_left.png"), {}},
      {"coffee", LoadPicture(TEST_SKIMAGE_DIR "/coffee.png"), {}},
  };
  // The whole photo is one region, filled in here because its size is known only after loading. A
  // failed load gives a region without area.
  for (GhostPhoto& photo : photos)
    photo.ghosts.push_back(Box{0, 0, photo.picture.width, photo.picture.height});
  return photos;
}

// Returns paths alone and opens nothing, so a missing file shows up only when the caller loads it.
// Whatever is added here must show no person.
std::vector<std::string> PersonFreeGallery() {
  std::vector<std::string> paths;
  for (const char* name :
       {"apple.jpg", "baboon.jpg", "building.jpg", "butterfly.jpg", "fruits.jpg", "home.jpg",
        "leuvenA.jpg", "orange.jpg", "squirrel_cls.jpg", "chicky_512.png", "smarties.png",
        "stuff.jpg", "HappyFish.jpg", "box_in_scene.png", "rubberwhale1.png", "aero3.jpg",
        "graf1.png", "board.jpg", "starry_night.jpg"}) {
    paths.push_back(std::string(TEST_PHOTO_DIR "/") + name);
  }
  for (const char* name : {"chelsea.png", "coffee.png", "coins.png", "motorcycle_left.png",
                           "rocket.jpg", "grass.png", "brick.png", "gravel.png"}) {
    paths.push_back(std::string(TEST_SKIMAGE_DIR "/") + name);
  }
  for (const char* name : {"Aqua.jpg", "Blinds.jpg", "Dune.jpg", "FreshFlower.jpg", "Garden.jpg",
                           "GreenMeadow.jpg", "LadyBird.jpg", "RainDrops.jpg", "Storm.jpg",
                           "TwoWings.jpg", "Wood.jpg", "YellowFlower.jpg"}) {
    paths.push_back(std::string(TEST_NATURE_DIR "/") + name);
  }
  return paths;
}

Picture AddSensorNoise(const Picture& src, int strength, uint32_t seed) {
  Picture dst = src;
  std::mt19937 rng(seed);
  // Dividing by the root of 3 gives the standard deviation of an even spread over -strength to
  // +strength; a strength of 10 gives about 5.8 levels.
  std::normal_distribution<double> noise(0.0, strength / std::sqrt(3.0));
  // One chroma sample serves a block of 2 x 2 pixels, rounded up so that odd sizes have one for
  // the last column and row: width 5 needs 3 samples, and x = 4 uses sample 2.
  const int chroma_width = (dst.width + 1) / 2, chroma_height = (dst.height + 1) / 2;
  std::vector<double> u(static_cast<size_t>(chroma_width) * chroma_height);
  std::vector<double> v(u.size());
  // The draws come in a fixed order, all of u, then all of v, then brightness pixel by pixel.
  // Changing the order would change the picture for a given seed.
  for (double& n : u) n = noise(rng);
  for (double& n : v) n = noise(rng);
  for (int y = 0; y < dst.height; ++y) {
    uint8_t* row = &dst.bgra[static_cast<size_t>(y) * dst.stride];
    for (int x = 0; x < dst.width; ++x) {
      const double ny = 1.164 * noise(rng);
      const size_t c = Index(x / 2, y / 2, chroma_width);
      // The factors are the usual BT.601 ones from video-range YUV to RGB, listed in the byte
      // order blue, green, red. Brightness noise moves all three alike, while chroma noise tints
      // whole blocks.
      const double delta[3] = {ny + 2.017 * u[c], ny - 0.392 * u[c] - 0.813 * v[c],
                               ny + 1.596 * v[c]};
      for (int k = 0; k < 3; ++k) {
        uint8_t& byte = row[4 * x + k];
        byte = static_cast<uint8_t>(std::clamp(std::lround(byte + delta[k]), 0L, 255L));
      }
    }
  }
  return dst;
}

// Takes consecutive masks of one size from a still scene or clip and returns two shares: how many
// pixels jump between neighbouring frames, and how many of those jumps lie away from the average
// outline. Fewer than two masks have no change to measure.
Flicker MeasureFlicker(const std::vector<Plane>& masks) {
  if (masks.size() < 2) return {};
  const int w = masks[0].width, h = masks[0].height;
  const size_t n = masks[0].data.size();
  std::vector<uint32_t> sum(n, 0);
  for (const Plane& mask : masks) {
    for (size_t i = 0; i < n; ++i) sum[i] += mask.data[i];
  }
  std::vector<uint8_t> person(n), outline(n, 0);
  // Compares the sum with 128 per mask instead of dividing, so a pixel belongs to the person if
  // its average is at least 128; for three masks the sum must reach 384.
  for (size_t i = 0; i < n; ++i) person[i] = sum[i] >= 128 * masks.size();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t p = person[Index(x, y, w)];
      // Looking right and down finds every border once and marks one side of it; growing the
      // outline afterwards covers the other side too.
      outline[Index(x, y, w)] = (x + 1 < w && person[Index(x + 1, y, w)] != p) ||
                                (y + 1 < h && person[Index(x, y + 1, w)] != p);
    }
  }
  // Changes within 8 pixels of the outline count as ordinary edge movement. If no pixel averages
  // 128 there is no outline, and every change counts as far.
  const std::vector<uint8_t> near = Grow(outline, w, h, 8);
  size_t changed = 0, far = 0;
  for (size_t f = 1; f < masks.size(); ++f) {
    for (size_t i = 0; i < n; ++i) {
      // A step of 32 levels is still ignored and 33 counts, in either direction.
      if (std::abs(masks[f].data[i] - masks[f - 1].data[i]) <= 32) continue;
      ++changed;
      far += !near[i];
    }
  }
  // Each pixel is compared once per pair of neighbouring frames, so five masks give four
  // comparisons per pixel.
  const double pixels = static_cast<double>(n) * static_cast<double>(masks.size() - 1);
  return Flicker{static_cast<double>(changed) / pixels,
                 changed == 0 ? 0.0 : static_cast<double>(far) / static_cast<double>(changed)};
}

// Checks the whole list before starting ffmpeg, then fills in the pictures in the same order. Any
// failure sets *error and returns no frames.
std::vector<StreetFrame> LoadStreetFrames(std::string* error) {
  // The size of vtest.avi's frames.
  constexpr int kWidth = 768, kHeight = 576;
  const std::string list_path = TEST_DATA_DIR "/street_people.txt";
  std::ifstream list(list_path);
  if (!list) {
    *error = "cannot read " + list_path;
    return {};
  }
  std::vector<StreetFrame> frames;
  std::string line;
  for (int line_number = 1; std::getline(list, line); ++line_number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int number = 0;
    StreetPerson person;
    // Refers to the box that the next statement fills, so the checks below see the values just
    // read.
    const Box& b = person.box;
    const std::string where = list_path + ":" + std::to_string(line_number);
    if (!(fields >> number >> person.box.x >> person.box.y >> person.box.width >>
          person.box.height >> person.view)) {
      *error = where + ": not 'frame x y width height view'";
      return {};
    }
    if (person.view != "whole" && person.view != "hidden" && person.view != "edge") {
      *error = where + ": view '" + person.view + "' is none of whole, hidden, edge";
      return {};
    }
    if (b.width <= 0 || b.height <= 0 || b.x < 0 || b.y < 0 || b.x + b.width > kWidth ||
        b.y + b.height > kHeight) {
      *error = where + ": the box must lie within the " + std::to_string(kWidth) + "x" +
               std::to_string(kHeight) + " frame";
      return {};
    }
    // ffmpeg hands the selected frames over in the clip's order.
    if (frames.empty() || frames.back().number < number) {
      frames.push_back(StreetFrame{number, {}, {}});
    } else if (frames.back().number != number) {
      *error = where + ": frame " + std::to_string(number) + " must follow frame " +
               std::to_string(frames.back().number) + " (frames in increasing order)";
      return {};
    }
    frames.back().people.push_back(std::move(person));
  }
  if (frames.empty()) {
    *error = list_path + " lists no frame";
    return {};
  }

  // One pass over the clip; the select filter keeps the listed frames.
  std::string select;
  for (const StreetFrame& frame : frames) {
    if (!select.empty()) select += '+';
    // Frames 3 and 7 give eq(n\,3)+eq(n\,7), which is non-zero for exactly those frames. The
    // backslash keeps ffmpeg from taking the comma as the end of the filter; n counts from 0.
    select.append("eq(n\\,").append(std::to_string(frame.number)).append(")");
  }
  // passthrough stops ffmpeg from repeating or dropping frames to even out the timing across the
  // gaps. Raw BGRA has no headers, so the reader must know the frame size beforehand.
  const std::string command = "ffmpeg -nostdin -v error -i " TEST_PHOTO_DIR
                              "/vtest.avi -vf \"select='" +
                              select + "'\" -fps_mode passthrough -f rawvideo -pix_fmt bgra -";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *error = "cannot run: " + command;
    return {};
  }
  size_t read_frames = 0;
  for (StreetFrame& frame : frames) {
    frame.picture = Picture{kWidth, kHeight, 4 * kWidth,
                            std::vector<uint8_t>(static_cast<size_t>(4) * kWidth * kHeight)};
    // A short read means the stream ended early. The loop stops there and read_frames keeps the
    // number of complete frames for the message.
    if (std::fread(frame.picture.bgra.data(), 1, frame.picture.bgra.size(), pipe) !=
        frame.picture.bgra.size()) {
      break;
    }
    ++read_frames;
  }
  // One byte beyond the last expected frame shows that ffmpeg sent more frames or larger ones,
  // which the count alone would miss. It has to be read before the pipe is closed.
  const bool extra = std::fgetc(pipe) != EOF;
  const int status = pclose(pipe);
  if (status != 0 || read_frames != frames.size() || extra) {
    *error = "ffmpeg gave " + std::to_string(read_frames) + (extra ? "+" : "") + " of " +
             std::to_string(frames.size()) + " frames of " + std::to_string(kWidth) + "x" +
             std::to_string(kHeight) + " (exit status " + std::to_string(status) + "): " + command;
    return {};
  }
  return frames;
}

// Plays frames 0 to last one at a time, so memory use does not grow with the length of the clip.
// Frame numbers match those in LoadStreetFrames.
bool PlayStreetClip(int last, const std::function<bool(int, const Picture&)>& each,
                    std::string* error) {
  constexpr int kWidth = 768, kHeight = 576;
  const std::string command = "ffmpeg -nostdin -v error -i " TEST_PHOTO_DIR
                              "/vtest.avi -frames:v " +
                              std::to_string(last + 1) + " -f rawvideo -pix_fmt bgra -";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *error = "cannot run: " + command;
    return false;
  }
  // One buffer serves all frames, so each must copy the picture if it needs it after returning.
  Picture picture{kWidth, kHeight, 4 * kWidth,
                  std::vector<uint8_t>(static_cast<size_t>(4) * kWidth * kHeight)};
  int number = 0;
  bool stopped = false;
  for (; number <= last; ++number) {
    if (std::fread(picture.bgra.data(), 1, picture.bgra.size(), pipe) != picture.bgra.size()) {
      break;
    }
    if (!each(number, picture)) {
      stopped = true;
      break;
    }
  }
  // Closing the pipe also waits for ffmpeg to end. When each stopped early ffmpeg may fail on its
  // unread output, so the status is only reported when frames are missing.
  const int status = pclose(pipe);
  if (stopped) {
    // A message that each has already put into the same string is kept. The caller should
    // therefore pass an empty string, or an old message would stand in for this one.
    if (error->empty()) *error = "stopped at frame " + std::to_string(number);
    return false;
  }
  // number was not advanced for the incomplete frame, so it equals the number of whole frames
  // received.
  if (number <= last) {
    *error = "ffmpeg gave " + std::to_string(number) + " of " + std::to_string(last + 1) +
             " frames (exit status " + std::to_string(status) + "): " + command;
    return false;
  }
  return true;
}

// Measures how much of the box itself the mask fills, so it needs no truth, and even a perfect
// mask stays below 1 because a person does not fill a rectangle.
BoxShare MaskShare(const Plane& mask, const Box& box) {
  const Box b = Clip(box, mask.width, mask.height);
  // Rows of the upper 60%, rounded as LegRecall rounds the lower 40%.
  const int upper_rows = b.height - (b.height * 2 + 4) / 5;
  size_t upper = 0, legs = 0;
  for (int y = b.y; y < b.y + b.height; ++y) {
    size_t row = 0;
    for (int x = b.x; x < b.x + b.width; ++x) row += mask.at(x, y) >= 128;
    (y - b.y < upper_rows ? upper : legs) += row;
  }
  const auto share = [](size_t n, int rows, int cols) {
    // A part without rows or columns has a share of 0, not 1, so an empty box never looks filled.
    return rows * cols == 0 ? 0.0 : static_cast<double>(n) / (static_cast<double>(rows) * cols);
  };
  return BoxShare{share(upper, upper_rows, b.width), share(legs, b.height - upper_rows, b.width),
                  share(upper + legs, b.height, b.width)};
}

bool FoundWhole(const Plane& mask, const Box& box) {
  const BoxShare share = MaskShare(mask, box);
  // Each part has to reach its own floor, so a well-covered upper body cannot make up for missing
  // legs.
  return share.upper >= kUpperFloor && share.legs >= kLegsFloor;
}

// Uses the share of the whole box, so it does not matter which part of the person the mask covers.
bool FoundSome(const Plane& mask, const Box& box) { return MaskShare(mask, box).all >= kSomeFloor; }

double FalseArea(const Plane& mask, const std::vector<Box>& people) {
  std::vector<uint8_t> near(mask.data.size(), 0);
  for (const Box& box : people) {
    // Each side moves out by a tenth of the box's size, rounded: 5 pixels for a width of 50 and 6
    // for 55. Mask pixels just outside a tight box are thus not counted as false.
    const int dx = (box.width + 5) / 10, dy = (box.height + 5) / 10;
    const Box grown = Clip(Box{box.x - dx, box.y - dy, box.width + 2 * dx, box.height + 2 * dy},
                           mask.width, mask.height);
    for (int y = grown.y; y < grown.y + grown.height; ++y)
      std::fill_n(&near[Index(grown.x, y, mask.width)], grown.width, 1);
  }
  size_t outside = 0;
  // Marks instead of summed areas keep overlapping boxes from counting twice. The result is a
  // share of the whole picture: 50 stray pixels in a 100 x 100 mask give 0.005.
  for (size_t i = 0; i < mask.data.size(); ++i) outside += mask.data[i] >= 128 && !near[i];
  return mask.data.empty() ? 0.0
                           : static_cast<double>(outside) / static_cast<double>(mask.data.size());
}

// Pairs each listed person with the full photo and a truth plane of the photo's size. Stops at the
// first bad line with its position in *error; an empty list is an error as well.
std::vector<EdgePerson> EdgeCutPeople(std::string* error) {
  const std::string list_path = TEST_DATA_DIR "/truth_edge_people.txt";
  std::ifstream list(list_path);
  if (!list) {
    *error = "cannot read " + list_path;
    return {};
  }
  std::vector<EdgePerson> people;
  std::string line;
  for (int line_number = 1; std::getline(list, line); ++line_number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    EdgePerson person;
    std::string source;
    Box& b = person.box;
    const std::string where = list_path + ":" + std::to_string(line_number);
    if (!(fields >> person.name >> source >> b.x >> b.y >> b.width >> b.height)) {
      *error = where + ": not 'name source x y width height'";
      return {};
    }
    // Sources are opencv-doc photos or skimage's ("skimage/<file>").
    const std::string skimage = "skimage/";
    // The prefix only selects the directory and is removed from the path. source itself keeps it,
    // because it is compared with the sources in truth_people.txt further down.
    const std::string photo_path = source.compare(0, skimage.size(), skimage) == 0
                                       ? TEST_SKIMAGE_DIR "/" + source.substr(skimage.size())
                                       : TEST_PHOTO_DIR "/" + source;
    person.photo = LoadPicture(photo_path);
    const std::string truth_path = TEST_DATA_DIR "/truth_" + person.name + ".png";
    const Plane shape = LoadPlane(truth_path);
    if (person.photo.width == 0 || shape.width == 0) {
      *error = where + ": cannot read " + (person.photo.width == 0 ? photo_path : truth_path);
      return {};
    }
    const int w = person.photo.width, h = person.photo.height;
    // The shape must have exactly the size of its box, since it is copied in without scaling and
    // paste does no bounds checks.
    if (b.width <= 0 || b.height <= 0 || b.x < 0 || b.y < 0 || b.x + b.width > w ||
        b.y + b.height > h || shape.width != b.width || shape.height != b.height) {
      *error = where + ": the box must lie within the " + std::to_string(w) + "x" +
               std::to_string(h) + " photo and match " + truth_path + "'s " +
               std::to_string(shape.width) + "x" + std::to_string(shape.height);
      return {};
    }
    // A person cut by the edge has a box that reaches it.
    if (b.x != 0 && b.y != 0 && b.x + b.width != w && b.y + b.height != h) {
      *error = where + ": the box reaches no edge of the photo";
      return {};
    }
    person.truth = Plane{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)};
    const auto paste = [&person, w](const Plane& part, const Box& at) {
      for (int y = 0; y < at.height; ++y) {
        for (int x = 0; x < at.width; ++x) {
          uint8_t& t = person.truth.data[Index(at.x + x, at.y + y, w)];
          // Taking the larger value keeps both people where their boxes overlap; a plain copy
          // would erase one with the other's empty background.
          t = std::max(t, part.at(x, y));
        }
      }
    };
    paste(shape, b);
    // The whole-body people of the same photo, so that a mask is not counted
    // wrong where it finds them.
    std::ifstream whole(TEST_DATA_DIR "/truth_people.txt");
    std::string other;
    while (std::getline(whole, other)) {
      std::istringstream other_fields(other);
      std::string other_name, other_source;
      Box at;
      // Lines that cannot be parsed or belong to another photo are passed over here, whereas
      // LoadWholeBodies rejects the whole list for a malformed one.
      if (other.empty() || other[0] == '#' ||
          !(other_fields >> other_name >> other_source >> at.x >> at.y >> at.width >> at.height) ||
          other_source != source) {
        continue;
      }
      const Plane part = LoadPlane(TEST_DATA_DIR "/truth_" + other_name + ".png");
      // A shape that failed to load has size 0 and so fails this comparison with its box too.
      if (part.width != at.width || part.height != at.height || at.x < 0 || at.y < 0 ||
          at.x + at.width > w || at.y + at.height > h) {
        *error = "truth_people.txt: " + other_name + "'s truth does not fit its box in " + source;
        return {};
      }
      paste(part, at);
    }
    people.push_back(std::move(person));
  }
  if (people.empty()) *error = list_path + " lists nobody";
  return people;
}

// Brings the mask to the picture's size, so that boxes and truth planes in picture pixels can be
// applied to it directly. A failed run returns an empty plane and leaves the message to the
// segmenter.
Plane SegmentAtPictureSize(Segmenter* segmenter, const Picture& picture, std::string* error) {
  MaskView view;
  if (!segmenter->Segment(picture.bgra.data(), picture.stride, picture.width, picture.height, &view,
                          error)) {
    return {};
  }
  // Copying removes the row stride, which matters because Resize takes a plane's rows to be
  // exactly width bytes apart.
  const Plane mask = CopyMask(view);
  if (mask.width == picture.width && mask.height == picture.height) return mask;
  return Resize(mask, picture.width, picture.height);
}

}  // namespace orvane::engine::test
