// Inference alone, per model: the time to build its runtime (the first build
// includes XNNPACK's one-time set-up), then median and p99 of single
// inferences on the calling thread after a warm-up.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "orvane/engine/embedded_models.h"
#include "orvane/engine/network.h"

namespace {

using orvane::engine::Network;
using Clock = std::chrono::steady_clock;

constexpr int kBuilds = 20;
constexpr int kWarmUp = 30;
constexpr int kRuns = 500;
constexpr double kSquareTargetMs = 2.5;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Prints one model's figures; returns its median inference time, or a negative value on failure.
double Bench(const char* name, std::span<const uint8_t> model) {
  std::string error;
  std::vector<double> builds;
  std::unique_ptr<Network> network;
  for (int i = 0; i < kBuilds; ++i) {
    const Clock::time_point start = Clock::now();
    network = Network::Create(model, &error);
    builds.push_back(Milliseconds(Clock::now() - start));
    if (!network) {
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return -1;
    }
  }
  const int width = network->input_width();
  const int height = network->input_height();
  // A smooth colour ramp: inference time does not depend on the picture.
  for (int i = 0; i < width * height * 3; ++i) {
    network->input()[i] = static_cast<float>((i * 7) % 256) / 255.0f;
  }
  std::vector<double> runs;
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    if (!network->Run(&error)) {
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return -1;
    }
    if (i >= kWarmUp) runs.push_back(Milliseconds(Clock::now() - start));
  }
  const double median = bench::Quantile(runs, 0.5);
  std::printf(
      "%-9s %3dx%-3d  build first %6.2f ms, median %6.2f ms   inference median %5.3f ms, p99 "
      "%5.3f ms (%d runs)\n",
      name, width, height, builds.front(), bench::Quantile(builds, 0.5), median, bench::Quantile(runs, 0.99),
      kRuns);
  return median;
}

}  // namespace

int main() {
  std::printf("CPU: %s; one thread (the caller's)\n", bench::CpuName().c_str());
  const double square = Bench("square", orvane::engine::SquareModel());
  const double landscape = Bench("landscape", orvane::engine::LandscapeModel());
  if (square < 0 || landscape < 0) return 1;
  std::printf("square inference target <= %.1f ms: %s\n", kSquareTargetMs,
              square <= kSquareTargetMs ? "met" : "MISSED");
  return 0;
}
