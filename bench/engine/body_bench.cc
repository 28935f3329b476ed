// Whole bodies: the body model alone (lite and full) on a box around a
// person, and the accurate segmenter at 1920x1080 with one, two and three
// people (median and p99 per picture over a sequence of the same picture).
// With a directory argument, also writes the accurate masks over sample
// photos as PNG overlays there, for a look by eye.

#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/runtime/network.h"
#include "orvane/engine/models/person_detector.h"
#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"

namespace {

using namespace orvane::engine;
using namespace orvane::engine::test;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 5;
constexpr int kRuns = 40;
constexpr double kAccurateTargetMs = 40;  // up to three people at 1920x1080
constexpr double kOnePersonTargetFps = 25;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Median time of the body model on the left man of basketball1.png.
bool BenchBodyModel(const char* name, BodyModel model, const Picture& photo) {
  std::string error;
  std::unique_ptr<BodySegmenter> body;
  error = BodySegmenter::Create(model, &body).message();
  if (body == nullptr) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return false;
  }
  const PersonBox box = BoxAround(35, 80, 125, 398, 0.25f);
  BodyResult result;
  std::vector<double> runs;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    if (!body->Run(photo.bgra.data(), photo.stride, photo.width, photo.height, box, &result,
                   &error)) {
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return false;
    }
    if (i >= kWarmUp) runs.push_back(Milliseconds(Clock::now() - start));
  }
  std::printf("body %-4s crop + inference + map: median %6.2f ms, p99 %6.2f ms, presence %.3f\n",
              name, bench::Quantile(runs, 0.5), bench::Quantile(runs, 0.99), result.presence);
  return true;
}

// The photo's left man (x 20..180 of 640) pasted `count` times across a
// 1920x1080 picture at its full height, on the photo's own wall colour.
Picture People(const Picture& photo, int count) {
  Picture dst;
  dst.width = 1920;
  dst.height = 1080;
  dst.stride = dst.width * 4;
  dst.bgra.assign(static_cast<size_t>(dst.stride) * dst.height, 200);
  const int src_x = 20, src_w = 160;
  const int scale_num = dst.height, scale_den = photo.height;
  for (int p = 0; p < count; ++p) {
    const int left = dst.width * (2 * p + 1) / (2 * count) - src_w * scale_num / scale_den / 2;
    for (int y = 0; y < dst.height; ++y) {
      for (int x = 0; x < src_w * scale_num / scale_den; ++x) {
        const int sx = src_x + x * scale_den / scale_num;
        const int sy = y * scale_den / scale_num;
        const uint8_t* s = photo.bgra.data() + static_cast<size_t>(sy) * photo.stride + sx * 4;
        uint8_t* d = dst.bgra.data() + static_cast<size_t>(y) * dst.stride + (left + x) * 4;
        std::copy_n(s, 4, d);
      }
    }
  }
  return dst;
}

// Median and p99 of accurate segmenter calls on the same picture, and the
// first call (a sequence's first picture, searched in every detector view).
bool BenchAccurate(const char* name, const Picture& picture, double* median) {
  std::string error;
  std::unique_ptr<Segmenter> segmenter;
  error = Segmenter::Create(Quality::kAccurate, &segmenter).message();
  if (segmenter == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::vector<double> runs;
  MaskView mask;
  // The models are built on the first call: a small part of the picture
  // first, so that the picture itself starts a sequence with them built.
  if (!segmenter->Segment(picture.bgra.data(), picture.stride, picture.width / 4,
                          picture.height / 4, &mask, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  double first = 0;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    if (!segmenter->Segment(picture.bgra.data(), picture.stride, picture.width, picture.height,
                            &mask, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    if (i == 0) first = Milliseconds(Clock::now() - start);
    if (i >= kWarmUp) runs.push_back(Milliseconds(Clock::now() - start));
  }
  *median = bench::Quantile(runs, 0.5);
  std::printf("accurate %dx%d %-12s median %6.2f ms (%5.1f per s), p99 %6.2f ms, first %6.1f ms\n",
              picture.width, picture.height, name, *median, 1000.0 / *median,
              bench::Quantile(runs, 0.99), first);
  return true;
}

// The photo with the mask over it: person pixels tinted green, the rest darkened.
bool WriteOverlay(const std::string& path, const Picture& photo, const MaskView& mask) {
  std::vector<uint8_t> rgb(static_cast<size_t>(photo.width) * photo.height * 3);
  for (int y = 0; y < photo.height; ++y) {
    for (int x = 0; x < photo.width; ++x) {
      const uint8_t* s = photo.bgra.data() + static_cast<size_t>(y) * photo.stride + x * 4;
      const float m = mask.data[static_cast<size_t>(y) * mask.stride + x] / 255.0f;
      uint8_t* d = rgb.data() + (static_cast<size_t>(y) * photo.width + x) * 3;
      const float shade = 0.35f + 0.65f * m;
      d[0] = static_cast<uint8_t>(s[2] * shade);
      d[1] = static_cast<uint8_t>(std::min(255.0f, s[1] * shade + 90 * m));
      d[2] = static_cast<uint8_t>(s[0] * shade);
    }
  }
  return stbi_write_png(path.c_str(), photo.width, photo.height, 3, rgb.data(),
                        photo.width * 3) != 0;
}

bool WriteOverlays(const std::string& dir) {
  for (const char* name : {"basketball1.png", "basketball2.png", "messi5.jpg", "3people"}) {
    const Picture photo = name[0] == '3' ? People(LoadPicture(TEST_PHOTO_DIR "/basketball1.png"), 3)
                                         : LoadPicture(std::string(TEST_PHOTO_DIR "/") + name);
    std::string error;
    std::unique_ptr<Segmenter> segmenter;
    error = Segmenter::Create(Quality::kAccurate, &segmenter).message();
    MaskView mask;
    // A short sequence of the same picture: the people are followed from the second on.
    for (int i = 0; i < 3; ++i) {
      if (segmenter == nullptr || !segmenter->Segment(photo.bgra.data(), photo.stride,
                                                      photo.width, photo.height, &mask, &error)) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return false;
      }
    }
    std::string stem = name;
    stem.resize(std::min(stem.size(), stem.find('.')));
    std::string path = dir;
    path += "/accurate_";
    path += stem;
    path += ".png";
    if (!WriteOverlay(path, photo, mask)) return false;
    std::printf("wrote %s\n", path.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("CPU: %s; one thread (the caller's)\n", bench::CpuName().c_str());
  const Picture photo = LoadPicture(TEST_PHOTO_DIR "/basketball1.png");
  if (photo.width == 0) return 1;
  // The selfie model's inference on this machine now: the scale for the figures below
  // (about 2 ms on an idle machine of this kind).
  {
    std::string error;
    std::unique_ptr<Network> selfie;
    error = Network::Create(SquareModel(), &selfie).message();
    std::vector<double> runs;
    for (int i = 0; selfie != nullptr && i < kWarmUp + kRuns; ++i) {
      const Clock::time_point start = Clock::now();
      if (!selfie->Run().ok()) return 1;
      if (i >= kWarmUp) runs.push_back(Milliseconds(Clock::now() - start));
    }
    if (selfie == nullptr) return 1;
    std::printf("selfie square inference: median %6.2f ms (the machine's load scale)\n",
                bench::Quantile(runs, 0.5));
  }
  if (!BenchBodyModel("lite", BodyModel::kLite, photo) ||
      !BenchBodyModel("full", BodyModel::kFull, photo)) {
    return 1;
  }
  {
    std::string error;
    std::unique_ptr<PersonDetector> detector;
    error = PersonDetector::Create(&detector).message();
    if (detector == nullptr) return 1;
    const Picture three_people = People(photo, 3);
    std::vector<PersonDetection> people;
    PersonDetector::reserve_people(&people);
    std::vector<double> runs;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
      const Clock::time_point start = Clock::now();
      if (!detector->Detect(three_people.bgra.data(), three_people.stride, three_people.width,
                            three_people.height, &people, &error)) {
        return 1;
      }
      if (i >= kWarmUp) runs.push_back(Milliseconds(Clock::now() - start));
    }
    std::printf("detector 1920x1080 letterbox + inference + decode: median %6.2f ms, %zu people\n",
                bench::Quantile(runs, 0.5), people.size());
  }
  double one = 0, two = 0, three = 0;
  if (!BenchAccurate("one person", People(photo, 1), &one) ||
      !BenchAccurate("two people", People(photo, 2), &two) ||
      !BenchAccurate("three people", People(photo, 3), &three)) {
    return 1;
  }
  const double several = std::max(two, three);
  std::printf("accurate, two and three people <= %.0f ms: %s; one person >= %.0f per s: %s\n",
              kAccurateTargetMs, several <= kAccurateTargetMs ? "met" : "MISSED",
              kOnePersonTargetFps, 1000.0 / one >= kOnePersonTargetFps ? "met" : "MISSED");
  if (argc > 1 && !WriteOverlays(argv[1])) return 1;
  return 0;
}
