// The whole segmenter call per picture size and quality: median and p99 over
// a stream of slightly noisy pictures of one scene (head and shoulders a
// third of the picture's height, or whole bodies half its height, up to a
// crowd of eight), as a live camera would deliver them. Wall time decides
// the targets; the thread's CPU time is shown beside it, since on a shared
// machine other processes stretch the wall time.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "orvane/engine/segmenter.h"
#include "tests/engine/pictures.h"
#include "tests/engine/quality.h"

namespace {

using orvane::engine::MaskView;
using orvane::engine::Quality;
using orvane::engine::Segmenter;
using namespace orvane::engine::test;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 10;
constexpr int kRuns = 200;
constexpr int kFrames = 4;  // noisy versions of the scene, cycled

// CPU time used by the calling thread, in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Case {
  int width, height;
  int people;  // standing apart
  bool whole;  // whole bodies half the picture's height, else head and shoulders a third
  double balanced_target_ms, accurate_target_ms;  // median; 0: no target
  double balanced_p99_ms;                          // 0: no target
};

}  // namespace

int main() {
  std::printf("CPU: %s\n", bench::CpuName().c_str());
  const Case cases[] = {
      {640, 480, 1, false, 0, 0, 0},      {1280, 720, 1, false, 0, 0, 0},
      {1920, 1080, 1, false, 4, 40, 0},   {1920, 1080, 3, false, 4, 40, 0},
      {1920, 1080, 1, true, 10, 40, 20},  {1920, 1080, 3, true, 10, 40, 20},
      {1920, 1080, 8, true, 0, 66, 0},
      {4096, 4096, 1, false, 0, 0, 0}};
  const Cutout astronaut = LoadAstronaut();
  const std::vector<Person> bodies = LoadWholeBodies();
  const Picture background = LoadPicture(TEST_PHOTO_DIR "/building.jpg");
  if (astronaut.picture.width == 0 || astronaut.shape.width == 0 || background.width == 0 ||
      bodies.size() < 3) {
    std::fprintf(stderr, "cannot read the sample photos\n");
    return 1;
  }
  // A crowd of eight: the people standing upright, each narrower than half
  // their height, the first ones again mirrored.
  std::vector<Person> standing;
  for (const Person& person : bodies) {
    if (2 * person.cutout.picture.width < person.cutout.picture.height) standing.push_back(person);
  }
  bool met = true;
  std::printf("%-10s %-6s %-6s %-9s %9s %9s %9s %9s %s\n", "picture", "people", "framing",
              "quality", "median", "p99", "max", "cpu med", "target");
  for (const Case& c : cases) {
    Composite scene = StartComposite(background, c.width, c.height);
    for (int p = 0; p < c.people; ++p) {
      const int x = c.people == 1   ? c.width / 2
                    : c.people <= 3 ? c.width * (1 + 3 * p) / 10
                                    : c.width * p / c.people;
      if (c.whole) {
        const std::vector<Person>& people = c.people <= 3 ? bodies : standing;
        Paste(people[static_cast<size_t>(p) % people.size()].cutout, x, c.height / 3,
              c.height / 2, p >= static_cast<int>(people.size()), &scene);
      } else {
        Paste(astronaut, x, c.height - c.height / 3, c.height / 3, p % 2 == 1, &scene);
      }
    }
    std::vector<Picture> frames;
    frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) frames.push_back(AddNoise(scene.picture, 3.0, i));

    for (const Quality quality : {Quality::kBalanced, Quality::kAccurate}) {
      std::string error;
      std::unique_ptr<Segmenter> segmenter;
      error = Segmenter::Create(quality, &segmenter).message();
      if (!segmenter) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      std::vector<double> times, cpu_times;
      for (int i = 0; i < kWarmUp + kRuns; ++i) {
        const Picture& frame = frames[i % kFrames];
        MaskView mask;
        const Clock::time_point start = Clock::now();
        const double cpu_start = ThreadCpuMs();
        if (!segmenter->Segment(frame.bgra.data(), frame.stride, frame.width, frame.height,
                                &mask, &error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i >= kWarmUp) {
          times.push_back(ms);
          cpu_times.push_back(ThreadCpuMs() - cpu_start);
        }
      }
      const bool balanced = quality == Quality::kBalanced;
      const double target = balanced ? c.balanced_target_ms : c.accurate_target_ms;
      const double p99_target = balanced ? c.balanced_p99_ms : 0;
      const double median = bench::Quantile(times, 0.5);
      const double p99 = bench::Quantile(times, 0.99);
      std::string verdict = "-";
      if (target > 0) {
        const bool ok = median <= target && (p99_target <= 0 || p99 <= p99_target);
        verdict = "median <= " + std::to_string(static_cast<int>(target)) + " ms";
        if (p99_target > 0) verdict += ", p99 <= " + std::to_string(static_cast<int>(p99_target)) + " ms";
        verdict += ok ? ": met" : ": MISSED";
        met = met && ok;
      }
      std::printf("%4dx%-5d %-6d %-6s %-9s %7.2fms %7.2fms %7.2fms %7.2fms %s\n", c.width,
                  c.height, c.people, c.whole ? "whole" : "head", balanced ? "balanced" : "accurate",
                  median, p99, bench::Quantile(times, 1.0), bench::Quantile(cpu_times, 0.5),
                  verdict.c_str());
    }
  }
  return met ? 0 : 1;
}
