#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/engine/status.h"

namespace orvane::engine {

struct Model;

// One network read from TFLite model bytes (or made from a Model another reader
// read) and run with XNNPACK on the calling thread: one picture in, one or more
// float tensors out. Input and outputs stay at fixed addresses for the
// network's life, so callers fill and read them in place.
class Network {
 public:
  // A person-segmentation network: one 1xHxWx3 picture to one 1xHxWx1 map,
  // into *network. Fails when the bytes are damaged (the model reader's
  // status), use something we do not support or have another signature
  // (a message starting "network: "), or memory runs out (kOutOfMemory);
  // *network is then null. `model` must outlive the network.
  static Status Create(std::span<const uint8_t> model, std::unique_ptr<Network>* network);

  // A network of one 1xHxWx3 picture and up to kMaxOutputs float outputs of
  // any shape, in the model's output order.
  static constexpr size_t kMaxOutputs = 8;
  static Status CreateMultiOutput(std::span<const uint8_t> model,
                                  std::unique_ptr<Network>* network);

  // A network of a model another reader made (e.g. ReadTfjsGraph): one
  // 1xHxWx3 float picture in, up to kMaxOutputs float outputs. The network
  // keeps what it needs of `model`; the constants the model points at need
  // only live until this returns.
  static Status CreateFromModel(const Model& model, std::unique_ptr<Network>* network);

  virtual ~Network() = default;

  virtual int input_width() const = 0;
  virtual int input_height() const = 0;

  // NHWC input, RGB order: input_height * input_width * 3 floats.
  virtual float* input() = 0;

  virtual size_t output_count() const = 0;
  // Output `i` (< output_count()), written by Run(), its shape and its name in the model.
  virtual const float* output(size_t i) const = 0;
  virtual const std::vector<int>& output_shape(size_t i) const = 0;
  virtual std::string_view output_name(size_t i) const = 0;
  // The first output: for Create(), person probability per input pixel,
  // input_height * input_width floats.
  const float* output() const { return output(0); }

  // Runs one inference.
  virtual Status Run() = 0;
};

}  // namespace orvane::engine
