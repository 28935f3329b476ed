/*
 * Translates a parsed model into an XNNPACK subgraph. BuildGraph creates the subgraph and runs a
 * GraphBuilder over it, whose Build registers the float constants, plans which tensors are written
 * to the caller, skips operators that no output needs and sends the rest, in model order, to the
 * definer of their kind. Definers ask the builder for value ids, and a tensor's value is created
 * at that first request, so its constant data and its place in the external plan must be known by
 * then. A refusal comes back as a Status that names the operator.
 */
#include "orvane/engine/runtime/graph_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <utility>

#include "orvane/engine/runtime/operator_table.h"

namespace orvane::engine {

namespace {

// A status without a case leaves the switch and gets the text after it.
const char* StatusName(xnn_status status) {
  switch (status) {
    case xnn_status_success:
      return "success";
    case xnn_status_uninitialized:
      return "uninitialized";
    case xnn_status_invalid_parameter:
      return "invalid parameter";
    case xnn_status_invalid_state:
      return "invalid state";
    case xnn_status_unsupported_parameter:
      return "unsupported parameter";
    case xnn_status_unsupported_hardware:
      return "unsupported hardware";
    case xnn_status_out_of_memory:
      return "out of memory";
  }
  return "unknown status";
}

// Converts an IEEE half-precision value to float; every half is exactly a float.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits = sign;
  if (exponent == 0x1f) {
    bits |= 0x7f800000u | (mantissa << 13);  // infinity, NaN
  } else if (exponent != 0) {
    // Rebiases the exponent from 15 to 127, hence 112, and moves the 10 mantissa bits to the top
    // of the float's 23. Half 0x3c00 has exponent 15 and mantissa 0: it becomes exponent 127,
    // which is 1.0.
    bits |= ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal: shift the leading one into the implicit bit.
    exponent = 113;
    // The mantissa is nonzero here, so the loop ends. For half 0x0200 one shift gives 0x400 and
    // exponent 112, which is 2^-15; the mask below then drops the leading one, as a float does not
    // store it.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits |= (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  // A zero took none of the branches and keeps just its sign bit.
  return std::bit_cast<float>(bits);
}

// Little-endian half-precision data to floats.
std::vector<float> HalfDataToFloat(std::span<const uint8_t> src_half) {
  std::vector<float> dst(src_half.size() / 2);
  for (size_t i = 0; i < dst.size(); ++i) {
    dst[i] = HalfToFloat(static_cast<uint16_t>(src_half[2 * i] | (src_half[2 * i + 1] << 8)));
  }
  return dst;
}

// Little-endian float data to floats.
std::vector<float> FloatData(std::span<const uint8_t> src) {
  // Copying gives aligned floats whatever the alignment of the source bytes. The bytes are taken
  // as they are, which needs a little-endian host.
  std::vector<float> dst(src.size() / sizeof(float));
  std::memcpy(dst.data(), src.data(), dst.size() * sizeof(float));
  return dst;
}

// TensorFlow "SAME" for a transposed convolution: the output padding and the
// extra rows that make the output exactly `out` long.
struct UpsamplingPadding {
  // At most one of the two remedies is in use: the adjustment is 0 when there is padding, and both
  // paddings are 0 when there is an adjustment.
  uint32_t before;
  uint32_t after;
  uint32_t adjustment;
};
UpsamplingPadding PaddingForUpsampling(int in, int kernel, int stride, int out) {
  // The length without padding. With in 16, stride 2 and out 32, a kernel of 3 gives 33, one too
  // many, so before is 0 and after is 1: the odd row goes to the end, as in TensorFlow. A kernel
  // of 1 gives 31, one short, so the adjustment is 1.
  const int natural = (in - 1) * stride + kernel;
  if (natural < out) return {0, 0, static_cast<uint32_t>(out - natural)};
  const auto total = static_cast<uint32_t>(natural - out);
  return {total / 2, total - total / 2, 0};
}

Status Xnn(xnn_status status) {
  if (status == xnn_status_success) return {};
  return FromXnn(status, "XNNPACK refused it");
}

// Turns the model's operators into nodes of an XNNPACK subgraph: holds the
// values defined so far, which each kind's definer below adds to.
class GraphBuilder {
 public:
  // Both tables are indexed by tensor: an invalid id means not defined yet, a null pointer means
  // not known as a constant. The model and the subgraph are not owned and must outlive the
  // builder.
  GraphBuilder(const Model& model, xnn_subgraph_t subgraph)
      : model_(model),
        subgraph_(subgraph),
        ids_(model.tensors.size(), XNN_INVALID_VALUE_ID),
        constants_(model.tensors.size(), nullptr) {}

  // Defines every operator; a failure names the operator (kind and index).
  Status Build();

  // The float weights the subgraph's static values point into.
  std::vector<std::vector<float>> TakeWeights() { return std::move(weights_); }

  // The values the runtime writes to the caller; known once Build succeeded.
  const std::vector<External>& externals() const { return externals_; }

  const Model& model() const { return model_; }
  const Tensor& tensor(int index) const { return model_.tensors[index]; }
  xnn_subgraph_t subgraph() const { return subgraph_; }

  // Makes tensor `index` a constant of `data`, which the builder keeps.
  void AddWeights(int index, std::vector<float> data);
  // Fills ids[] with the values of the operator's first `inputs` inputs, then
  // its output; operands read at build time (axes, sizes) are left out.
  Status ValuesOf(const Operator& op, size_t inputs, uint32_t* ids);
  // Filters and biases must be constant: XNNPACK packs them when it builds the runtime.
  Status NeedConstants(const Operator& op) const;

 private:
  // The subgraph value of tensor `index`, defined on first use; XNN_INVALID_VALUE_ID on failure.
  uint32_t Value(int index);

  // Lists the external values: each graph output, or the parts of one that
  // a concatenation along its outer axis assembles (written in place).
  void PlanExternals();

  const Model& model_;
  xnn_subgraph_t subgraph_;
  std::vector<uint32_t> ids_;
  std::vector<const float*> constants_;  // float data of constant tensors, else null
  // The subgraph points into the inner buffers. They stay where they are when this outer vector
  // grows or is moved out by TakeWeights, but an inner vector must not be resized once added.
  std::vector<std::vector<float>> weights_;
  xnn_status value_status_ = xnn_status_success;  // of the latest tensor defined
  std::vector<External> externals_;
};

// Must run before the tensor's first Value call, which hands the data pointer to XNNPACK; a later
// registration would not reach the value already defined.
void GraphBuilder::AddWeights(int index, std::vector<float> data) {
  weights_.push_back(std::move(data));
  constants_[index] = weights_.back().data();
}

uint32_t GraphBuilder::Value(int index) {
  // One id per tensor is what links the nodes: the producer and its readers must name the same
  // value.
  if (ids_[index] != XNN_INVALID_VALUE_ID) return ids_[index];
  const Tensor& tensor = model_.tensors[index];
  // Relies on the tensor's rank being at most kMaxRank.
  size_t dims[kMaxRank];
  for (size_t d = 0; d < tensor.shape.size(); ++d) dims[d] = static_cast<size_t>(tensor.shape[d]);
  uint32_t external_id = XNN_INVALID_VALUE_ID;
  uint32_t flags = 0;
  if (index == model_.inputs[0]) {
    external_id = kInputId;
    flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
  } else {
    // The position in externals_ determines the id: entry 2 becomes kFirstOutputId + 2. The list
    // must therefore be final before the first value is defined, and whoever binds buffers to the
    // outputs must use the same order.
    for (size_t i = 0; i < externals_.size(); ++i) {
      if (index != externals_[i].tensor) continue;
      external_id = kFirstOutputId + static_cast<uint32_t>(i);
      flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    }
  }
  uint32_t id = XNN_INVALID_VALUE_ID;
  // With a null data pointer the value is one that a node computes or the caller supplies;
  // otherwise it is static, and XNNPACK keeps the pointer rather than a copy.
  value_status_ = xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, tensor.shape.size(), dims,
                                          constants_[index], external_id, flags, &id);
  if (value_status_ == xnn_status_success) ids_[index] = id;
  return ids_[index];
}

// ids needs room for inputs + 1 entries, so a convolution with input, filter and bias passes an
// array of four.
Status GraphBuilder::ValuesOf(const Operator& op, size_t inputs, uint32_t* ids) {
  for (size_t i = 0; i < inputs; ++i) ids[i] = Value(op.inputs[i]);
  ids[inputs] = Value(op.outputs[0]);
  for (size_t i = 0; i <= inputs; ++i) {
    if (ids[i] == XNN_INVALID_VALUE_ID) {
      const int tensor = i < inputs ? op.inputs[i] : op.outputs[0];
      return FromXnn(value_status_, "XNNPACK refused tensor " + std::to_string(tensor));
    }
  }
  return {};
}

// Starts at input 1, because input 0 is the data being filtered. Weights that come from a
// dequantize operator count as constant once DefineDequantize has run, which requires that
// operator to precede its reader in the model.
Status GraphBuilder::NeedConstants(const Operator& op) const {
  for (size_t i = 1; i < op.inputs.size(); ++i) {
    if (constants_[op.inputs[i]] == nullptr) {
      return {ErrorCode::kUnsupported, "input " + std::to_string(i) + " (tensor " +
                                           std::to_string(op.inputs[i]) +
                                           ") is computed: weights and biases must be constant"};
    }
  }
  return {};
}

void GraphBuilder::PlanExternals() {
  // Counts uses rather than operators: a part listed twice in one concatenation has two readers
  // and is not written in place, since one value cannot land at two offsets.
  std::vector<int> readers(model_.tensors.size(), 0);
  // Parts must be values a node computes: not weights made at build time.
  std::vector<bool> computed(model_.tensors.size(), false);
  for (const Operator& op : model_.operators) {
    for (int input : op.inputs) ++readers[input];
    // A concatenation is left out as well, because its definer adds no node that could write the
    // result.
    computed[op.outputs[0]] = op.kind != OpKind::kDequantize && op.kind != OpKind::kConcatenation;
  }
  for (size_t i = 0; i < model_.outputs.size(); ++i) {
    const int output = model_.outputs[i];
    const Operator* concat = nullptr;
    for (const Operator& op : model_.operators) {
      if (op.kind == OpKind::kConcatenation && op.outputs[0] == output) concat = &op;
    }
    // If another operator read the joined tensor, it would have to exist as a value of its own,
    // which the in-place form never creates.
    bool in_place = concat != nullptr && readers[output] == 0;
    if (in_place) {
      // Parts are contiguous when every dimension before the axis is 1.
      const std::vector<int>& shape = model_.tensors[output].shape;
      const int rank = static_cast<int>(shape.size());
      const int axis =
          concat->options.axis < 0 ? concat->options.axis + rank : concat->options.axis;
      for (int d = 0; d < axis; ++d) in_place = in_place && shape[d] == 1;
      // A fused activation would need a node to apply it, and there is none here.
      in_place = in_place && concat->options.activation == Activation::kNone;
      for (int part : concat->inputs) {
        // A part that is itself a graph output or the graph input already has an external role,
        // and a value can carry just one external id.
        const bool graph_value =
            std::find(model_.outputs.begin(), model_.outputs.end(), part) != model_.outputs.end() ||
            part == model_.inputs[0];
        in_place = in_place && readers[part] == 1 && computed[part] && !graph_value;
      }
    }
    // The output is written whole. If a concatenation makes it, DefineConcatenation finds no
    // matching part later and reports it as unsupported.
    if (!in_place) {
      externals_.push_back({output, i, 0});
      continue;
    }
    // Offsets count elements, not bytes. Parts of shape [1, 512, 16] and [1, 384, 16] joined along
    // axis 1 start at 0 and at 512 * 16 = 8192.
    size_t offset = 0;
    for (int part : concat->inputs) {
      externals_.push_back({part, i, offset});
      offset += static_cast<size_t>(model_.tensors[part].element_count());
    }
  }
}

// ---- One definer per operator kind ---------------------------------------

Status DefineAdd(GraphBuilder& b, const Operator& op) {
  uint32_t ids[3];
  if (Status status = b.ValuesOf(op, 2, ids); !status.ok()) return status;
  // The fused activation becomes the node's output clamp, so it needs no node of its own.
  const ActivationRange range = RangeOf(op.options.activation);
  return Xnn(xnn_define_add2(b.subgraph(), range.min, range.max, ids[0], ids[1], ids[2], 0));
}

// Only the global form: one window over the whole map.
Status DefineAveragePool2d(GraphBuilder& b, const Operator& op) {
  const std::vector<int>& in = b.tensor(op.inputs[0]).shape;
  const std::vector<int>& out = b.tensor(op.outputs[0]).shape;
  // Shapes are batch, height, width, channels. A 7x7 window over a 7x7 map with a 1x1 result
  // passes; the stride has no effect with a single window, so it is not checked.
  if (op.options.filter_h != in[1] || op.options.filter_w != in[2] || out[1] != 1 || out[2] != 1) {
    return {ErrorCode::kUnsupported, "window " + std::to_string(op.options.filter_w) + "x" +
                                         std::to_string(op.options.filter_h) + " over a " +
                                         std::to_string(in[2]) + "x" + std::to_string(in[1]) +
                                         " map: only a window over the whole map is supported"};
  }
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  const ActivationRange range = RangeOf(op.options.activation);
  return Xnn(
      xnn_define_global_average_pooling_2d(b.subgraph(), range.min, range.max, ids[0], ids[1], 0));
}

// Only in place: the runtime writes the parts into the output (PlanExternals).
Status DefineConcatenation(GraphBuilder& b, const Operator& op) {
  // Adds no node: the producers of the parts write straight to the caller's output. Looking for
  // the first part is enough, because PlanExternals lists either all the parts of a concatenation
  // or none. The output's index is compared too, so that the part is known to belong to this very
  // output.
  for (const External& external : b.externals()) {
    if (external.tensor == op.inputs[0] && b.model().outputs[external.output] == op.outputs[0]) {
      return {};
    }
  }
  return {ErrorCode::kUnsupported,
          "output tensor " + std::to_string(op.outputs[0]) + " along axis " +
              std::to_string(op.options.axis) +
              ": only a graph output assembled along its outer axis from parts nothing else "
              "reads is supported"};
}

Status DefineConv2d(GraphBuilder& b, const Operator& op) {
  if (Status status = b.NeedConstants(op); !status.ok()) return status;
  uint32_t ids[4];
  if (Status status = b.ValuesOf(op, 3, ids); !status.ok()) return status;
  const std::vector<int>& filter = b.tensor(op.inputs[1]).shape;
  const OperatorOptions& o = op.options;
  const ActivationRange range = RangeOf(o.activation);
  // The explicit paddings below stay 0 in both cases: with the flag XNNPACK works out the padding
  // itself, and without it there is none.
  const uint32_t flags = o.padding == Padding::kSame ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
  // The filter is laid out [O, KH, KW, I], so the channels per group come from its last and first
  // dimensions; the group count is 1.
  return Xnn(xnn_define_convolution_2d(
      b.subgraph(), 0, 0, 0, 0, static_cast<uint32_t>(filter[1]), static_cast<uint32_t>(filter[2]),
      static_cast<uint32_t>(o.stride_h), static_cast<uint32_t>(o.stride_w),
      static_cast<uint32_t>(o.dilation_h), static_cast<uint32_t>(o.dilation_w), 1,
      static_cast<size_t>(filter[3]), static_cast<size_t>(filter[0]), range.min, range.max, ids[0],
      ids[1], ids[2], ids[3], flags));
}

// The reader folds DENSIFY into the constant it makes dense.
Status DefineDensify(GraphBuilder&, const Operator& op) {
  return {ErrorCode::kUnsupported,
          "output tensor " + std::to_string(op.outputs[0]) + " was not folded by the reader"};
}

Status DefineDepthToSpace(GraphBuilder& b, const Operator& op) {
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  return Xnn(xnn_define_depth_to_space(b.subgraph(), ids[0], ids[1],
                                       static_cast<uint32_t>(op.options.block_size), 0));
}

Status DefineDepthwiseConv2d(GraphBuilder& b, const Operator& op) {
  if (Status status = b.NeedConstants(op); !status.ok()) return status;
  uint32_t ids[4];
  if (Status status = b.ValuesOf(op, 3, ids); !status.ok()) return status;
  const int channels = b.tensor(op.inputs[0]).shape[3];
  const std::vector<int>& filter = b.tensor(op.inputs[1]).shape;
  const OperatorOptions& o = op.options;
  const ActivationRange range = RangeOf(o.activation);
  const uint32_t flags = o.padding == Padding::kSame ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
  // The filter's last dimension is the input channels times the depth multiplier: 32 filter
  // channels over 16 input channels give a multiplier of 2.
  return Xnn(xnn_define_depthwise_convolution_2d(
      b.subgraph(), 0, 0, 0, 0, static_cast<uint32_t>(filter[1]), static_cast<uint32_t>(filter[2]),
      static_cast<uint32_t>(o.stride_h), static_cast<uint32_t>(o.stride_w),
      static_cast<uint32_t>(o.dilation_h), static_cast<uint32_t>(o.dilation_w),
      static_cast<uint32_t>(filter[3] / channels), static_cast<size_t>(channels), range.min,
      range.max, ids[0], ids[1], ids[2], ids[3], flags));
}

// Half-precision weights become float constants here: XNNPACK's float
// convolutions take only float filters.
Status DefineDequantize(GraphBuilder& b, const Operator& op) {
  // Adds no node. The floats are registered under the output tensor, so the first operator to use
  // it defines it as a static value; the half-precision input gets no value at all.
  b.AddWeights(op.outputs[0], HalfDataToFloat(b.tensor(op.inputs[0]).data));
  return {};
}

Status DefineHardSwish(GraphBuilder& b, const Operator& op) {
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  return Xnn(xnn_define_hardswish(b.subgraph(), ids[0], ids[1], 0));
}

Status DefineLogistic(GraphBuilder& b, const Operator& op) {
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  return Xnn(xnn_define_sigmoid(b.subgraph(), ids[0], ids[1], 0));
}

Status DefineMaxPool2d(GraphBuilder& b, const Operator& op) {
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  const OperatorOptions& o = op.options;
  const ActivationRange range = RangeOf(o.activation);
  const uint32_t flags = o.padding == Padding::kSame ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
  // The two literal ones are the dilation: the window covers adjacent cells.
  return Xnn(xnn_define_max_pooling_2d(
      b.subgraph(), 0, 0, 0, 0, static_cast<uint32_t>(o.filter_h),
      static_cast<uint32_t>(o.filter_w), static_cast<uint32_t>(o.stride_h),
      static_cast<uint32_t>(o.stride_w), 1, 1, range.min, range.max, ids[0], ids[1], flags));
}

// Only the mean over height and width with kept dimensions: a global average pooling.
Status DefineMean(GraphBuilder& b, const Operator& op) {
  const Tensor& input = b.tensor(op.inputs[0]);
  const Tensor& axes = b.tensor(op.inputs[1]);
  // A set makes the order and repetition of axes irrelevant. Negative axes count from the end, so
  // {-2, -3} of a rank 4 input becomes {2, 1} and is accepted.
  std::set<int32_t> axis_set;
  for (int64_t i = 0; i < axes.element_count(); ++i) {
    const int32_t axis = LoadInt32(axes.data.data() + 4 * i);
    axis_set.insert(axis < 0 ? axis + static_cast<int32_t>(input.shape.size()) : axis);
  }
  if (input.shape.size() != 4 || axis_set != std::set<int32_t>{1, 2} || !op.options.keep_dims) {
    std::string axes_text;
    for (int32_t axis : axis_set) {
      if (!axes_text.empty()) axes_text += ",";
      axes_text += std::to_string(axis);
    }
    return {ErrorCode::kUnsupported,
            "mean over axes {" + axes_text + "} of a rank " + std::to_string(input.shape.size()) +
                " input, keep_dims " + (op.options.keep_dims ? "true" : "false") +
                ": only the mean over height and width with kept dimensions is supported"};
  }
  uint32_t ids[2];
  // Just one input is asked for: the axes were consumed above and must not become a value of the
  // subgraph.
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  const ActivationRange range = RangeOf(Activation::kNone);
  return Xnn(
      xnn_define_global_average_pooling_2d(b.subgraph(), range.min, range.max, ids[0], ids[1], 0));
}

Status DefineMul(GraphBuilder& b, const Operator& op) {
  uint32_t ids[3];
  if (Status status = b.ValuesOf(op, 2, ids); !status.ok()) return status;
  const ActivationRange range = RangeOf(op.options.activation);
  return Xnn(xnn_define_multiply2(b.subgraph(), range.min, range.max, ids[0], ids[1], ids[2], 0));
}

// Zero padding; the paddings operand was checked by the reader.
Status DefinePad(GraphBuilder& b, const Operator& op) {
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  const Tensor& paddings = b.tensor(op.inputs[1]);
  size_t before[kMaxRank] = {};
  size_t after[kMaxRank] = {};
  // The operand holds a pair of 32-bit integers per dimension, 8 bytes in all: dimension 1 has its
  // leading padding at byte 8 and its trailing one at byte 12.
  for (size_t d = 0; d < b.tensor(op.inputs[0]).shape.size(); ++d) {
    before[d] = static_cast<size_t>(LoadInt32(paddings.data.data() + 8 * d));
    after[d] = static_cast<size_t>(LoadInt32(paddings.data.data() + 8 * d + 4));
  }
  return Xnn(xnn_define_static_constant_pad(b.subgraph(), before, after, 0.0f, ids[0], ids[1], 0));
}

// The output tensor's shape is the new shape (the reader checked the operand).
Status DefineReshape(GraphBuilder& b, const Operator& op) {
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  const std::vector<int>& out = b.tensor(op.outputs[0]).shape;
  size_t shape[kMaxRank] = {};
  for (size_t d = 0; d < out.size(); ++d) shape[d] = static_cast<size_t>(out[d]);
  return Xnn(xnn_define_static_reshape(b.subgraph(), out.size(), shape, ids[0], ids[1], 0));
}

Status DefineRelu(GraphBuilder& b, const Operator& op) {
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  // A standalone ReLU is a clamp with the same range that a fused one gives its operator.
  const ActivationRange range = RangeOf(Activation::kRelu);
  return Xnn(xnn_define_clamp(b.subgraph(), range.min, range.max, ids[0], ids[1], 0));
}

// Half-pixel centres are XNNPACK's default sampling (flags 0).
Status DefineResizeBilinear(GraphBuilder& b, const Operator& op) {
  if (!op.options.half_pixel_centers || op.options.align_corners) {
    return {ErrorCode::kUnsupported,
            std::string("align_corners ") + (op.options.align_corners ? "true" : "false") +
                ", half_pixel_centers " + (op.options.half_pixel_centers ? "true" : "false") +
                ": only half-pixel centres are supported"};
  }
  uint32_t ids[2];
  if (Status status = b.ValuesOf(op, 1, ids); !status.ok()) return status;
  // The target size comes from the output tensor's shape, so the size operand is not turned into a
  // value.
  const std::vector<int>& out = b.tensor(op.outputs[0]).shape;
  return Xnn(xnn_define_static_resize_bilinear_2d(b.subgraph(), static_cast<size_t>(out[1]),
                                                  static_cast<size_t>(out[2]), ids[0], ids[1], 0));
}

// Weights [O, KH, KW, I] are XNNPACK's deconvolution filter layout as they are.
Status DefineTransposeConvBias(GraphBuilder& b, const Operator& op) {
  if (Status status = b.NeedConstants(op); !status.ok()) return status;
  uint32_t ids[4];
  if (Status status = b.ValuesOf(op, 3, ids); !status.ok()) return status;
  const std::vector<int>& in = b.tensor(op.inputs[0]).shape;
  const std::vector<int>& weights = b.tensor(op.inputs[1]).shape;
  const std::vector<int>& out = b.tensor(op.outputs[0]).shape;
  const OperatorOptions& o = op.options;
  // Transposed padding trims the output instead of widening the input, so both lengths are needed
  // to find it, separately for rows and columns.
  const UpsamplingPadding rows = PaddingForUpsampling(in[1], weights[1], o.stride_h, out[1]);
  const UpsamplingPadding cols = PaddingForUpsampling(in[2], weights[2], o.stride_w, out[2]);
  const ActivationRange range = RangeOf(Activation::kNone);
  // XNNPACK takes the paddings clockwise from the top: top, right, bottom, left. That is why rows
  // and columns alternate.
  return Xnn(xnn_define_deconvolution_2d(
      b.subgraph(), rows.before, cols.after, rows.after, cols.before, rows.adjustment,
      cols.adjustment, static_cast<uint32_t>(weights[1]), static_cast<uint32_t>(weights[2]),
      static_cast<uint32_t>(o.stride_h), static_cast<uint32_t>(o.stride_w), 1, 1, 1,
      static_cast<size_t>(weights[3]), static_cast<size_t>(weights[0]), range.min, range.max,
      ids[0], ids[1], ids[2], ids[3], 0));
}

// Defines `op` through its kind's definer. The switch has no default, so a
// kind without a case here is a compile error (-Wswitch).
Status Define(GraphBuilder& b, const Operator& op) {
  switch (op.kind) {
    case OpKind::kAdd:
      return DefineAdd(b, op);
    case OpKind::kAveragePool2d:
      return DefineAveragePool2d(b, op);
    case OpKind::kConcatenation:
      return DefineConcatenation(b, op);
    case OpKind::kConv2d:
      return DefineConv2d(b, op);
    case OpKind::kDensify:
      return DefineDensify(b, op);
    case OpKind::kDepthToSpace:
      return DefineDepthToSpace(b, op);
    case OpKind::kDepthwiseConv2d:
      return DefineDepthwiseConv2d(b, op);
    case OpKind::kDequantize:
      return DefineDequantize(b, op);
    case OpKind::kHardSwish:
      return DefineHardSwish(b, op);
    case OpKind::kLogistic:
      return DefineLogistic(b, op);
    case OpKind::kMaxPool2d:
      return DefineMaxPool2d(b, op);
    case OpKind::kMean:
      return DefineMean(b, op);
    case OpKind::kMul:
      return DefineMul(b, op);
    case OpKind::kPad:
      return DefinePad(b, op);
    case OpKind::kRelu:
      return DefineRelu(b, op);
    case OpKind::kReshape:
      return DefineReshape(b, op);
    case OpKind::kResizeBilinear:
      return DefineResizeBilinear(b, op);
    case OpKind::kTransposeConvBias:
      return DefineTransposeConvBias(b, op);
  }
  // Reached just when the kind's value matches no case above.
  return {ErrorCode::kRuntime,
          "operator kind " + std::to_string(static_cast<int>(op.kind)) + " has no definer"};
}

Status GraphBuilder::Build() {
  for (size_t i = 0; i < model_.tensors.size(); ++i) {
    const Tensor& tensor = model_.tensors[i];
    // Registered first, so that NeedConstants and Value see these tensors as constants from the
    // start. Constants of other types stay out; half-precision ones enter through their dequantize
    // operator.
    if (tensor.is_constant() && tensor.type == TensorType::kFloat32) {
      AddWeights(static_cast<int>(i), FloatData(tensor.data));
    }
  }
  PlanExternals();
  // XNNPACK gives no memory to a value that nothing reads, so an operator whose
  // result never reaches the output must not be defined at all.
  std::vector<bool> needed(model_.tensors.size(), false);
  std::vector<bool> live(model_.operators.size(), false);
  for (int output : model_.outputs) needed[output] = true;
  // Walks backwards from the outputs. Operators must be listed with producers before readers, so
  // that when one is reached its readers have already marked its output, and a single pass
  // suffices. If A feeds B, and B feeds an output, B marks A's result before A is visited. The
  // same order lets the forward pass below find dequantized weights ready.
  for (size_t i = model_.operators.size(); i-- > 0;) {
    const Operator& op = model_.operators[i];
    if (!needed[op.outputs[0]]) continue;
    live[i] = true;
    for (int input : op.inputs) needed[input] = true;
  }
  for (size_t i = 0; i < model_.operators.size(); ++i) {
    if (!live[i]) continue;
    const Operator& op = model_.operators[i];
    // The prefix completes the message, for example "network: ", the kind's name, " (operator 3):
    // XNNPACK refused it: invalid parameter".
    if (Status status = Define(*this, op); !status.ok()) {
      return status.Prepend(std::string("network: ") + OpKindName(op.kind) + " (operator " +
                            std::to_string(i) + "): ");
    }
  }
  // Checked after the definers have run, since dequantized tensors become constants only there. No
  // node would write such an output.
  for (size_t i = 0; i < model_.outputs.size(); ++i) {
    if (constants_[model_.outputs[i]] != nullptr) {
      return {ErrorCode::kUnsupported, "network: output " + std::to_string(i) + " (tensor " +
                                           std::to_string(model_.outputs[i]) +
                                           ") is a constant: outputs must be computed"};
    }
  }
  // The input's value is created when a live operator first asks for it, so a missing id means
  // that none did.
  if (ids_[model_.inputs[0]] == XNN_INVALID_VALUE_ID) {
    return {ErrorCode::kUnsupported, "network: no output depends on the input (tensor " +
                                         std::to_string(model_.inputs[0]) + ")"};
  }
  return {};
}

}  // namespace

// Fills graph in steps: after an error it may hold a partial subgraph without the matching weights
// and externals, so it is usable only when the status is ok.
Status BuildGraph(const Model& model, Graph* graph) {
  xnn_subgraph_t subgraph = nullptr;
  // Up to kMaxOperands parts per output.
  const auto external_values = static_cast<uint32_t>(1 + model.outputs.size() * kMaxOperands);
  // Reserves the ids that Value hands out for the input and the externals; the leading 1 is the
  // input.
  const xnn_status created = xnn_create_subgraph(external_values, 0, &subgraph);
  if (created != xnn_status_success || subgraph == nullptr) {
    // A reported success without a subgraph is treated as running out of memory.
    return FromXnn(created != xnn_status_success ? created : xnn_status_out_of_memory,
                   "network: cannot create a subgraph");
  }
  // Handed over before building, so that an error return below does not lose the subgraph.
  graph->subgraph.reset(subgraph);
  GraphBuilder builder(model, subgraph);
  if (Status status = builder.Build(); !status.ok()) return status;
  // XNNPACK does not copy static data, so the weights must live as long as the subgraph and the
  // runtimes made from it.
  graph->weights = builder.TakeWeights();
  graph->externals = builder.externals();
  return {};
}

// Meant for failures: success would also become kRuntime, which is why Xnn filters it out first.
// Statuses other than the two singled out below are kRuntime, an unsupported parameter included.
Status FromXnn(xnn_status status, const std::string& what) {
  ErrorCode code = ErrorCode::kRuntime;
  if (status == xnn_status_out_of_memory) code = ErrorCode::kOutOfMemory;
  if (status == xnn_status_unsupported_hardware) code = ErrorCode::kUnsupported;
  return {code, what + ": " + StatusName(status)};
}

}  // namespace orvane::engine
