// The multi-person detector per call (letterbox, inference, decoding; median
// and p99 over repeated calls on one picture) at 256x192, 256x256, 320x256,
// 384x288 and 512x384, on a street frame of 768x576 (vtest.avi, six people)
// and that frame scaled to 1920x1080; beside them the person detector and the
// body model (lite and full) on the same pictures.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "orvane/engine/models/body_segmenter.h"
#include "orvane/engine/models/multi_person_detector.h"
#include "orvane/engine/models/person_detector.h"
#include "tests/engine/pictures.h"

namespace {

using namespace orvane::engine;
using namespace orvane::engine::test;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 5;
constexpr int kRuns = 40;
constexpr int kFrameWidth = 768;
constexpr int kFrameHeight = 576;
constexpr int kFrameSeconds = 60;  // six people, 70 to 145 px tall

// The frame at kFrameSeconds into vtest.avi, decoded by ffmpeg; width 0 on failure.
Picture StreetFrame() {
  const std::string command = "ffmpeg -v error -ss " + std::to_string(kFrameSeconds) + " -i " +
                              TEST_PHOTO_DIR "/vtest.avi -frames:v 1 -f rawvideo -pix_fmt bgra -";
  Picture frame;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return frame;
  frame.bgra.resize(static_cast<size_t>(kFrameWidth) * kFrameHeight * 4);
  const size_t read = std::fread(frame.bgra.data(), 1, frame.bgra.size(), pipe);
  if (pclose(pipe) == 0 && read == frame.bgra.size()) {
    frame.width = kFrameWidth;
    frame.height = kFrameHeight;
    frame.stride = kFrameWidth * 4;
  }
  return frame;
}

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

}  // namespace

int main() {
  std::printf("CPU: %s; one thread (the caller's)\n", bench::CpuName().c_str());
  const Picture street = StreetFrame();
  if (street.width == 0) {
    std::fprintf(stderr, "ffmpeg cannot read %s/vtest.avi\n", TEST_PHOTO_DIR);
    return 1;
  }
  const Picture pictures[] = {street, Resize(street, 1920, 1080)};
  std::string error;
  const std::pair<int, int> sizes[] = {{256, 192}, {256, 256}, {320, 256}, {384, 288}, {512, 384}};
  for (const auto& [input_w, input_h] : sizes) {
    std::unique_ptr<MultiPersonDetector> detector;
    if (Status status = MultiPersonDetector::Create(input_w, input_h, &detector); !status.ok()) {
      std::fprintf(stderr, "%s\n", status.message().c_str());
      return 1;
    }
    std::vector<KeypointPerson> people;
    MultiPersonDetector::reserve_people(&people);
    for (const Picture& p : pictures) {
      double median = 0, p99 = 0;
      if (!Time(
              [&] {
                return detector->Detect(p.bgra.data(), p.stride, p.width, p.height,
                                        MultiPersonDetector::kMinScore, &people, &error);
              },
              &median, &p99)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      std::printf("multi-person %3dx%-3d on %4dx%-4d: median %6.2f ms, p99 %6.2f ms, %zu people\n",
                  input_w, input_h, p.width, p.height, median, p99, people.size());
    }
  }
  std::unique_ptr<PersonDetector> person_detector;
  if (Status status = PersonDetector::Create(&person_detector); !status.ok()) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    return 1;
  }
  std::vector<PersonDetection> detections;
  PersonDetector::reserve_people(&detections);
  for (const Picture& p : pictures) {
    double median = 0, p99 = 0;
    if (!Time(
            [&] {
              return person_detector->Detect(p.bgra.data(), p.stride, p.width, p.height,
                                             &detections, &error);
            },
            &median, &p99)) {
      return 1;
    }
    std::printf("person detector 224x224 on %4dx%-4d: median %6.2f ms, p99 %6.2f ms, %zu people\n",
                p.width, p.height, median, p99, detections.size());
  }
  for (const auto& [name, model] :
       {std::pair{"lite", BodyModel::kLite}, std::pair{"full", BodyModel::kFull}}) {
    std::unique_ptr<BodySegmenter> body;
    if (Status status = BodySegmenter::Create(model, &body); !status.ok()) return 1;
    BodyResult result;
    for (const Picture& p : pictures) {
      // The man in the middle of the frame (450..497, 303..420 of 768x576).
      const float s = static_cast<float>(p.width) / kFrameWidth;
      const PersonBox box = BoxAround(450 * s, 303 * s, 47 * s, 117 * s, 0.25f);
      double median = 0, p99 = 0;
      if (!Time(
              [&] {
                return body->Run(p.bgra.data(), p.stride, p.width, p.height, box, &result, &error);
              },
              &median, &p99)) {
        return 1;
      }
      std::printf("body model %s 256x256 on %4dx%-4d: median %6.2f ms, p99 %6.2f ms, one person\n",
                  name, p.width, p.height, median, p99);
    }
  }
  return 0;
}
