#pragma once

// Defines the XNNPACK subgraph of a model the reader has read: one node per
// operator whose result reaches an output, in the model's order. Each kind's
// node is defined by its own function in graph_builder.cc, picked by a switch
// over OpKind without a default, so a kind with no definer does not compile.

#include <xnnpack.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/engine/runtime/model_reader.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

// External value ids: the picture, then the values the runtime writes to the
// caller (Graph::externals), in that order.
inline constexpr uint32_t kInputId = 0;
inline constexpr uint32_t kFirstOutputId = 1;

// A value the runtime writes to the caller: a graph output, or one part of a
// graph output that a concatenation assembles, placed at its offset.
struct External {
  int tensor;
  size_t output;
  size_t offset;  // floats into the output
};

struct SubgraphDeleter {
  void operator()(xnn_subgraph_t subgraph) const { xnn_delete_subgraph(subgraph); }
};

struct Graph {
  std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph;
  // The float weights the subgraph's static values point into: they must
  // outlive any runtime made from it.
  std::vector<std::vector<float>> weights;
  // External value kFirstOutputId + i is externals[i].
  std::vector<External> externals;
};

// Defines `model` (whose signature the caller checked: one picture in, outputs
// of their own) as an XNNPACK subgraph into *graph. A failure's message starts
// "network: " and names the operator (kind and index) XNNPACK or we refused.
Status BuildGraph(const Model& model, Graph* graph);

// A failure of XNNPACK: kOutOfMemory when it lacked memory, which more memory
// may mend; kUnsupported for a CPU it cannot run on; kRuntime otherwise.
Status FromXnn(xnn_status status, const std::string& what);

}  // namespace orvane::engine
