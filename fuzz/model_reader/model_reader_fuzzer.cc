// Feeds each input as model bytes to the model reader and to the network,
// which builds it and, when it loads, runs it once. Each either refuses with a
// one-line description or succeeds; the network never takes bytes that the
// reader refuses.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "orvane/engine/runtime/model_reader.h"
#include "orvane/engine/runtime/network.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "model reader broken: %s\n", what);
  std::abort();
}

bool OneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::engine;
  const std::span<const uint8_t> bytes(data, size);
  Model model;
  const Status status = ReadModel(bytes, &model);
  const ErrorCode read = status.code();
  Check(read == ErrorCode::kOk || OneLine(status.message()), "a refusal without a description");

  // Both signatures: the one-map segmentation network and the several-output one.
  for (const bool several : {false, true}) {
    std::unique_ptr<Network> network;
    const Status created = several ? Network::CreateMultiOutput(bytes, &network)
                                   : Network::Create(bytes, &network);
    Check(created.ok() == (network != nullptr), "a network status that disagrees with its result");
    if (network == nullptr) {
      Check(OneLine(created.message()), "a network refusal without a description");
      continue;
    }
    Check(read == ErrorCode::kOk, "the network took bytes that the reader refused");
    const int width = network->input_width();
    const int height = network->input_height();
    Check(width >= 1 && height >= 1, "a network without input pixels");
    Check(network->output_count() >= 1, "a network without outputs");
    std::fill_n(network->input(), size_t(width) * size_t(height) * 3, 0.5f);
    const Status ran = network->Run();
    if (!ran.ok()) Check(OneLine(ran.message()), "a failed run without a description");
  }
  return 0;
}
