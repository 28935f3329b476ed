#pragma once

// A plain, slow interpreter of a read model: each operator written out as
// loops over NHWC tensors, following TFLite's definitions. It shares only the
// model reader with the XNNPACK network, so the two can check each other.

#include <string>
#include <vector>

#include "orvane/engine/runtime/model_reader.h"

namespace orvane::engine::test {

class ReferenceNetwork {
 public:
  // `model` (and the bytes it was read from) must outlive this object.
  explicit ReferenceNetwork(const Model& model) : model_(model) {}

  // Runs the graph on NHWC float input into *output (the first graph output);
  // false with *error set if an operator uses options this interpreter does not implement.
  bool Run(const std::vector<float>& input, std::vector<float>* output, std::string* error);

  // Graph output `i` of the last run.
  const std::vector<float>& output(size_t i) const { return values_[model_.outputs[i]]; }

 private:
  const Model& model_;
  std::vector<std::vector<float>> values_;  // per tensor, computed or constant
};

}  // namespace orvane::engine::test
