#pragma once

// Reads a TensorFlow.js graph model (format "graph-model": a GraphDef's nodes
// in JSON with a weights manifest, and the weights bytes the manifest points
// into) into the plain Model of model_reader.h, which the graph builder turns
// into an XNNPACK subgraph. Only the part of the graph that the named output
// nodes depend on is read, so a graph's decoding tail can be cut off and done
// by the caller. The graph's one input takes a size chosen here: its dynamic
// sides become fixed, and every shape follows from them.
//
// Nodes map to our operator kinds: _FusedConv2D (BiasAdd, then optionally
// Relu or Relu6), FusedDepthwiseConv2dNative, DepthwiseConv2dNative, AddV2,
// Add, Mul, Sub (of a constant), ResizeBilinear, MaxPool, Sigmoid, Relu.
// Cast and Identity pass their input on. Shape, StridedSlice and integer
// arithmetic over constants are evaluated while reading (the sizes a
// ResizeBilinear asks for). A chain of per-channel constant scalings and
// offsets (the input's normalisation) becomes at most one MUL and one ADD.
//
// Filters are transposed to the layouts the graph builder expects (TF's HWIO
// convolution filters to OHWI, HWCM depthwise filters to 1HW(C*M)) and
// half-precision weights made float; the model holds these in
// Model::computed, so it does not point into the caller's bytes. Everything
// is checked: the JSON's structure, that node names resolve and the graph has
// no cycle, dtypes, the manifest's byte ranges against the weights, shapes of
// constants against their nodes, and each operator's operands (the model
// reader's checks). A failure's message starts "tfjs graph: ", names the node
// or weight, the offending value and the rule.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/engine/runtime/model_reader.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

// Bounds on what a graph file may ask for: the JSON text (the largest graph
// we run is under 0.3 MiB; sixteen times that) and its nodes (the model
// reader's operator bound).
inline constexpr size_t kMaxGraphJsonBytes = size_t{4} << 20;
inline constexpr size_t kMaxGraphNodes = kMaxOperators;

struct TfjsGraphOptions {
  // The size the graph's input takes, in pixels.
  int input_width = 0;
  int input_height = 0;
  // The model's input times this is the graph's input: 255 for a picture of
  // values byte / 255 read by a graph that expects bytes.
  float input_scale = 1.0f;
  // The nodes whose results are the model's outputs, in order ("name" or
  // "name:0"); the graph is read up to them.
  std::vector<std::string> outputs;
};

// Reads the graph `json` and its weights `weights` into *model: one float
// input [1, input_height, input_width, C], the outputs the options name.
// *model is unspecified on failure.
Status ReadTfjsGraph(std::string_view json, std::span<const uint8_t> weights,
                     const TfjsGraphOptions& options, Model* model);

}  // namespace orvane::engine
