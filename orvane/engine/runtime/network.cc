/*
 * Builds an XNNPACK runtime from a model and runs it on float buffers that the network object
 * owns. The three public factories share one path: ReadModel (skipped when a Model is handed in),
 * CheckSignature, BuildGraph, then runtime creation and Bind, which ties the runtime to the
 * buffers. The runtime holds raw pointers into those vectors, so they must be neither resized nor
 * freed while it lives. Run() only invokes the runtime: the caller fills input() before it and
 * reads output(i) after it, with no copy in between. Failures come back as a Status, and a
 * std::bad_alloc on the way becomes kOutOfMemory.
 */
#include "orvane/engine/runtime/network.h"

#include <xnnpack.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "orvane/engine/runtime/graph_builder.h"
#include "orvane/engine/runtime/model_reader.h"

namespace orvane::engine {

namespace {

// XNNPACK kernels may read up to XNN_EXTRA_BYTES past the end of a buffer, so the input and output
// buffers are allocated longer by this many floats.
constexpr size_t kSlackFloats = XNN_EXTRA_BYTES / sizeof(float);
constexpr int kInputChannels = 3;

// XNNPACK sets itself up once per process for the host CPU.
xnn_status InitializeOnce() {
  static std::once_flag once;
  // Kept for the life of the process: a failed initialization is not tried again, and later calls
  // return the same status. call_once also makes callers on other threads wait until it is set.
  static xnn_status status = xnn_status_uninitialized;
  std::call_once(once, [] { status = xnn_initialize(nullptr); });
  return status;
}

struct OutputBuffer {
  std::vector<int> shape;
  std::string name;
  std::vector<float> data;
};

class XnnNetwork final : public Network {
 public:
  XnnNetwork(int width, int height, std::vector<OutputBuffer> outputs,
             std::vector<External> externals, std::vector<std::vector<float>> weights)
      : width_(width),
        height_(height),
        input_(static_cast<size_t>(width) * height * kInputChannels + kSlackFloats),
        outputs_(std::move(outputs)),
        externals_(std::move(externals)),
        weights_(std::move(weights)) {}

  // The body runs before the members are destroyed, so the runtime is gone before the buffers and
  // weights it points into. runtime_ is still null when creation failed before Bind.
  ~XnnNetwork() override {
    if (runtime_ != nullptr) xnn_delete_runtime(runtime_);
  }

  // Takes the runtime and binds it to the input and output buffers.
  xnn_status Bind(xnn_runtime_t runtime) {
    // Ownership is taken before anything can fail: if the vector below throws or the setup is
    // refused, the destructor still deletes the runtime.
    runtime_ = runtime;
    std::vector<xnn_external_value> values = {{kInputId, input_.data()}};
    for (size_t i = 0; i < externals_.size(); ++i) {
      // External value i has the id kFirstOutputId + i and writes into its output's buffer from an
      // offset counted in floats, so several externals can fill parts of one output.
      values.push_back({kFirstOutputId + static_cast<uint32_t>(i),
                        outputs_[externals_[i].output].data.data() + externals_[i].offset});
    }
    return xnn_setup_runtime(runtime_, values.size(), values.data());
  }

  int input_width() const override { return width_; }
  int input_height() const override { return height_; }
  float* input() override { return input_.data(); }
  size_t output_count() const override { return outputs_.size(); }
  const float* output(size_t i) const override { return outputs_[i].data.data(); }
  const std::vector<int>& output_shape(size_t i) const override { return outputs_[i].shape; }
  std::string_view output_name(size_t i) const override { return outputs_[i].name; }

  Status Run() override {
    const xnn_status status = xnn_invoke_runtime(runtime_);
    if (status == xnn_status_success) return {};
    return FromXnn(status, "network: inference failed");
  }

 private:
  int width_;
  int height_;
  std::vector<float> input_;
  std::vector<OutputBuffer> outputs_;
  std::vector<External> externals_;
  std::vector<std::vector<float>> weights_;  // read by the runtime: freed after it
  xnn_runtime_t runtime_ = nullptr;
};

// Checks that the graph takes one 1xHxWx3 float picture to 1..kMaxOutputs
// distinct float outputs, and, for `one_map`, to exactly one 1xHxWx1 map.
Status CheckSignature(const Model& model, bool one_map) {
  const auto refuse = [](std::string message) {
    return Status(ErrorCode::kUnsupported, "network: " + std::move(message));
  };
  if (model.inputs.size() != 1) {
    return refuse("model has " + std::to_string(model.inputs.size()) + " inputs, not one");
  }
  // The limit depends on the factory: one output for Create(), up to kMaxOutputs for the other
  // two.
  const size_t max_outputs = one_map ? 1 : Network::kMaxOutputs;
  if (model.outputs.empty() || model.outputs.size() > max_outputs) {
    return refuse("model has " + std::to_string(model.outputs.size()) + " outputs, not 1 to " +
                  std::to_string(max_outputs));
  }
  // Tensor indices are used unchecked here, so the model must already hold valid ones.
  const Tensor& input = model.tensors[model.inputs[0]];
  if (input.type != TensorType::kFloat32 || input.is_constant() || input.shape.size() != 4 ||
      input.shape[0] != 1 || input.shape[3] != kInputChannels) {
    return refuse("model input (tensor " + std::to_string(model.inputs[0]) + ") of shape " +
                  ShapeText(input.shape) + " must be a 1xHxWx3 float picture");
  }
  for (size_t i = 0; i < model.outputs.size(); ++i) {
    const Tensor& output = model.tensors[model.outputs[i]];
    // Each output needs a buffer of its own, so a tensor listed twice is refused, as is the input
    // passed straight through. The count is quadratic, but over at most kMaxOutputs entries.
    if (output.type != TensorType::kFloat32 ||
        std::count(model.outputs.begin(), model.outputs.end(), model.outputs[i]) != 1 ||
        model.outputs[i] == model.inputs[0]) {
      return refuse("output " + std::to_string(i) + " (tensor " +
                    std::to_string(model.outputs[i]) + ") must be a float tensor of its own");
    }
  }
  const Tensor& map = model.tensors[model.outputs[0]];
  // Height and width must be kept: an input of [1,256,256,3] needs an output of exactly
  // [1,256,256,1].
  if (one_map && map.shape != std::vector<int>{1, input.shape[1], input.shape[2], 1}) {
    return refuse("model maps input " + ShapeText(input.shape) + " to output " +
                  ShapeText(map.shape) + ": it must map a 1xHxWx3 float input to a 1xHxWx1 output");
  }
  return {};
}

Status CreateFromRead(const Model& model, bool one_map, std::unique_ptr<Network>* dst) {
  const xnn_status init = InitializeOnce();
  if (init != xnn_status_success) {
    return FromXnn(init, "network: XNNPACK cannot run on this CPU");
  }
  if (Status status = CheckSignature(model, one_map); !status.ok()) return status;

  Graph graph;
  if (Status status = BuildGraph(model, &graph); !status.ok()) return status;

  std::vector<OutputBuffer> outputs;
  for (int index : model.outputs) {
    const Tensor& tensor = model.tensors[index];
    // The name is copied because tensor.name is only a view, and the model may be gone while the
    // network lives on. A [1,256,256,1] output gets 65536 floats plus the slack.
    outputs.push_back({tensor.shape, std::string(tensor.name),
                       std::vector<float>(static_cast<size_t>(tensor.element_count()) +
                                          kSlackFloats)});
  }
  const Tensor& input = model.tensors[model.inputs[0]];
  // Shapes are NHWC, so the width is dimension 2 and the height dimension 1. Moving graph.weights
  // hands over the inner vectors' storage without relocating it, so pointers to the weights stay
  // valid.
  auto network = std::make_unique<XnnNetwork>(input.shape[2], input.shape[1], std::move(outputs),
                                              std::move(graph.externals), std::move(graph.weights));
  xnn_runtime_t runtime = nullptr;
  // No thread pool: inference runs on the calling thread.
  xnn_status status = xnn_create_runtime_v2(graph.subgraph.get(), nullptr, 0, &runtime);
  // XNNPACK can report success without a runtime when its last allocation
  // fails; that is a shortage of memory too.
  if (status == xnn_status_success && runtime == nullptr) status = xnn_status_out_of_memory;
  // From here the network owns the runtime, so the error return below frees both. *dst is assigned
  // only once everything has succeeded.
  if (status == xnn_status_success) status = network->Bind(runtime);
  if (status != xnn_status_success) return FromXnn(status, "network: cannot build the runtime");
  *dst = std::move(network);
  return {};
}

Status CreateNetwork(std::span<const uint8_t> model_bytes, bool one_map,
                     std::unique_ptr<Network>* dst) {
  // Lives only for this call; what the network needs later is copied or moved out of it.
  Model model;
  if (Status status = ReadModel(model_bytes, &model); !status.ok()) return status;
  return CreateFromRead(model, one_map, dst);
}

// Creates the network into *dst, with a lack of memory as kOutOfMemory.
Status CreateOrOutOfMemory(std::span<const uint8_t> model_bytes, bool one_map,
                           std::unique_ptr<Network>* dst) {
  // Reset first, so that *dst is null on every failure and a network it held before is released
  // before the new one is built.
  dst->reset();
  try {
    return CreateNetwork(model_bytes, one_map, dst);
  } catch (const std::bad_alloc&) {
    return {ErrorCode::kOutOfMemory, "network: out of memory"};
  }
}

}  // namespace

Status Network::Create(std::span<const uint8_t> model_bytes, std::unique_ptr<Network>* network) {
  return CreateOrOutOfMemory(model_bytes, true, network);
}

Status Network::CreateMultiOutput(std::span<const uint8_t> model_bytes,
                                  std::unique_ptr<Network>* network) {
  return CreateOrOutOfMemory(model_bytes, false, network);
}

Status Network::CreateFromModel(const Model& model, std::unique_ptr<Network>* network) {
  network->reset();
  try {
    // ReadModel is skipped, so nothing here repeats its checks: beyond the signature, the model's
    // indices and shapes are taken as the other reader left them.
    return CreateFromRead(model, false, network);
  } catch (const std::bad_alloc&) {
    return {ErrorCode::kOutOfMemory, "network: out of memory"};
  }
}

}  // namespace orvane::engine
