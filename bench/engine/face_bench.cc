// The face detector per call (letterbox, inference, decoding; median and p99
// over repeated calls on one picture), short and full range, on the astronaut
// photo (512x512), on a wide head-and-shoulders composite (1920x1080) and on
// the square view of 1.2 times the person's width at the top of its person.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "orvane/engine/models/face_detector.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace {

using namespace orvane::engine;
using namespace orvane::engine::test;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 5;
constexpr int kRuns = 100;

// Median and p99 of `call` in ms, after kWarmUp calls; false when a call fails.
bool Time(const std::function<bool()>& call, double* median, double* p99) {
  std::vector<double> runs;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    if (!call()) return false;
    if (i >= kWarmUp) {
      runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  *median = bench::Quantile(runs, 0.5);
  *p99 = bench::Quantile(runs, 0.99);
  return true;
}

// A picture or a square view into one.
struct View {
  std::string name;
  const Picture* picture;
  int x, y, width, height;
};

}  // namespace

int main() {
  std::printf("CPU: %s; one thread (the caller's)\n", bench::CpuName().c_str());
  std::string error;
  const Picture astronaut = LoadPicture(TEST_SKIMAGE_DIR "/astronaut.png");
  std::vector<QualityScene> scenes = QualityScenes(1920, 1080, 0);
  const auto large = std::find_if(scenes.begin(), scenes.end(),
                                  [](const QualityScene& s) { return s.group == "large"; });
  if (astronaut.width == 0 || large == scenes.end() || large->people.empty()) {
    std::fprintf(stderr, "cannot load astronaut.png or make a large composite\n");
    return 1;
  }
  const Picture& composite = large->composite.picture;
  const Box& person = large->people[0];
  const int side = std::min({person.width * 6 / 5, composite.width, composite.height});
  const int x = std::clamp(person.x + person.width / 2 - side / 2, 0, composite.width - side);
  const int y = std::clamp(person.y - person.height / 20, 0, composite.height - side);
  const View views[] = {{"astronaut.png", &astronaut, 0, 0, astronaut.width, astronaut.height},
                        {large->name, &composite, 0, 0, composite.width, composite.height},
                        {large->name + " view", &composite, x, y, side, side}};

  for (const FaceRange range : {FaceRange::kShort, FaceRange::kFull}) {
    std::unique_ptr<FaceDetector> detector;
    const Status status = FaceDetector::Create(range, &detector);
    if (!status.ok()) {
      std::fprintf(stderr, "%s\n", status.message().c_str());
      return 1;
    }
    const float floor = FaceDetector::MinScore(range);
    std::vector<FaceDetection> faces;
    FaceDetector::reserve_faces(&faces);
    for (const View& v : views) {
      const uint8_t* src = v.picture->bgra.data() + static_cast<size_t>(v.y) * v.picture->stride +
                           4 * static_cast<size_t>(v.x);
      double median = 0, p99 = 0;
      if (!Time(
              [&] {
                return detector->Detect(src, v.picture->stride, v.width, v.height, floor, &faces,
                                        &error);
              },
              &median, &p99)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      std::printf("face %s %3dx%-3d on %-22s %4dx%-4d: median %6.2f ms, p99 %6.2f ms, %zu faces\n",
                  range == FaceRange::kFull ? "full " : "short", detector->input_size(),
                  detector->input_size(), v.name.c_str(), v.width, v.height, median, p99,
                  faces.size());
    }
  }
  return 0;
}
