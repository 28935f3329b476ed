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
#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/runtime/network.h"
#include "tests/engine/model_file.h"

namespace {

using orvane::engine::Network;
using Clock = std::chrono::steady_clock;

constexpr int kBuilds = 20;
constexpr int kWarmUp = 30;
constexpr int kRuns = 500;
constexpr double kSquareTargetMs = 2.5;
// The body models cost 3 to 7 times a selfie run: fewer builds and runs.
constexpr int kBodyBuilds = 3;
constexpr int kBodyRuns = 100;
constexpr double kBodyLiteTargetMs = 7;
constexpr double kBodyFullTargetMs = 13;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Prints one model's figures; returns its median inference time, or a negative value on failure.
// `several` builds it with all its outputs (the body models).
double Bench(const char* name, std::span<const uint8_t> model, bool several = false) {
  std::string error;
  std::vector<double> builds;
  std::unique_ptr<Network> network;
  const int build_count = several ? kBodyBuilds : kBuilds;
  const int run_count = several ? kBodyRuns : kRuns;
  for (int i = 0; i < build_count; ++i) {
    const Clock::time_point start = Clock::now();
    error = (several ? Network::CreateMultiOutput(model, &network) : Network::Create(model, &network))
                .message();
    builds.push_back(Milliseconds(Clock::now() - start));
    if (!network) {
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return -1;
    }
  }
  if (!network) return -1;
  const int width = network->input_width();
  const int height = network->input_height();
  // A smooth colour ramp: inference time does not depend on the picture.
  for (int i = 0; i < width * height * 3; ++i) {
    network->input()[i] = static_cast<float>((i * 7) % 256) / 255.0f;
  }
  std::vector<double> runs;
  for (int i = 0; i < kWarmUp + run_count; ++i) {
    const Clock::time_point start = Clock::now();
    if (const orvane::engine::Status run = network->Run(); !run.ok()) {
      error = run.message();
      std::fprintf(stderr, "%s: %s\n", name, error.c_str());
      return -1;
    }
    if (i >= kWarmUp) runs.push_back(Milliseconds(Clock::now() - start));
  }
  const double median = bench::Quantile(runs, 0.5);
  std::printf(
      "%-10s %3dx%-3d  build first %6.2f ms, median %6.2f ms   inference median %5.3f ms, p99 "
      "%5.3f ms (%d runs)\n",
      name, width, height, builds.front(), bench::Quantile(builds, 0.5), median, bench::Quantile(runs, 0.99),
      run_count);
  return median;
}

}  // namespace

int main() {
  std::printf("CPU: %s; one thread (the caller's)\n", bench::CpuName().c_str());
  const double square = Bench("square", orvane::engine::SquareModel());
  // The landscape model is not embedded in the program: read from the model folder.
  std::string error;
  const std::vector<uint8_t> landscape_model =
      orvane::engine::test::ReadModelFile("selfie_segmentation_landscape.tflite", &error);
  if (landscape_model.empty()) {
    std::fprintf(stderr, "landscape: %s\n", error.c_str());
    return 1;
  }
  const double landscape = Bench("landscape", landscape_model);
  const double body_lite = Bench("body lite", orvane::engine::PoseLiteModel(), true);
  const double body_full = Bench("body full", orvane::engine::PoseFullModel(), true);
  if (square < 0 || landscape < 0 || body_lite < 0 || body_full < 0) return 1;
  std::printf("square inference target <= %.1f ms: %s\n", kSquareTargetMs,
              square <= kSquareTargetMs ? "met" : "MISSED");
  std::printf("body lite target <= %.0f ms: %s; body full target <= %.0f ms: %s\n",
              kBodyLiteTargetMs, body_lite <= kBodyLiteTargetMs ? "met" : "MISSED",
              kBodyFullTargetMs, body_full <= kBodyFullTargetMs ? "met" : "MISSED");
  return 0;
}
