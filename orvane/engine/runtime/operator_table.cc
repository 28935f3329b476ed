/*
 * Holds what the model reader knows about each operator kind: how to decode its options and which
 * operand types and shapes it accepts. The rows of ORVANE_OPERATOR_KINDS expand into kRows;
 * FindOperatorRow gets a row from the code or custom name in the file, and RowOf gets it from an
 * OpKind. A row's options reader fills OperatorOptions and refuses values out of range; its check
 * then works out the output shape from inputs and options and compares it with the declared one.
 * The order matters, as the checks divide by strides and block sizes without testing them again.
 * They also index operands directly, so the operand count must fit the row beforehand.
 */
#include "orvane/engine/runtime/operator_table.h"

#include <algorithm>
#include <array>
#include <limits>

#include "orvane/engine/runtime/tflite_schema.h"

namespace orvane::engine {

namespace {

using flatbuffers::Table;
using tflite::Field;
using Shape = std::vector<int>;

bool InRange(int value, int max) { return value >= 1 && value <= max; }

bool IsFloat32(const Tensor& tensor) { return tensor.type == TensorType::kFloat32; }

bool IsRank4(const Tensor& tensor) { return tensor.shape.size() == 4; }

bool IsInt32Constant(const Tensor& tensor) {
  return tensor.type == TensorType::kInt32 && tensor.is_constant();
}

// A computed dimension as an int, or 0 (never a valid dimension) when it overflows.
int Dimension(int64_t value) {
  // The 0 needs no error path of its own: it can't equal a valid declared dimension, so OutShape
  // refuses it.
  return value <= std::numeric_limits<int>::max() ? static_cast<int>(value) : 0;
}

// Output length of a windowed operator (convolution, pooling) along one axis.
int WindowedSize(int in, int kernel, int stride, int dilation, Padding padding) {
  // SAME rounds in / stride up and ignores kernel and dilation: 5 with stride 2 gives (5 + 1) / 2
  // = 3. The stride must be at least 1, which CheckStrides ensures.
  if (padding == Padding::kSame) return (in + stride - 1) / stride;
  // The span a dilated kernel covers: kernel 3 with dilation 2 covers 5, so an input of 7 with
  // stride 1 gives 7 - 5 + 1 = 3. It is 64-bit because a long filter times a dilation of up to
  // 4096 can exceed an int. A span wider than the input gives 0, which no valid output matches.
  const int64_t extent = int64_t{kernel - 1} * dilation + 1;
  return in >= extent ? Dimension((in - extent) / stride + 1) : 0;
}

// Output length of a transposed convolution along one axis.
int UpsampledSize(int in, int kernel, int stride, Padding padding) {
  // With input 16, stride 2 and kernel 3, SAME gives 16 * 2 = 32 and VALID gives 15 * 2 + 3 = 33.
  // The product is taken in 64 bits and Dimension turns an overflow into 0.
  const int64_t size =
      padding == Padding::kSame ? int64_t{in} * stride : int64_t{in - 1} * stride + kernel;
  return Dimension(size);
}

const char* TypeName(TensorType type) {
  // There is no default case, so a compiler can warn when a new TensorType is not handled; kInt32
  // leaves the switch for the final return.
  switch (type) {
    case TensorType::kFloat32:
      return "float32";
    case TensorType::kFloat16:
      return "float16";
    case TensorType::kInt32:
      break;
  }
  return "int32";
}

// A tensor's type, whether it is constant, and its shape, e.g. "constant float16 [8]".
std::string Describe(const Tensor& tensor) {
  return std::string(tensor.is_constant() ? "constant " : "") + TypeName(tensor.type) + " " +
         ShapeText(tensor.shape);
}

// For a graph that breaks a rule. Codes that are read properly but name something not handled here
// return kUnsupported instead.
Status Refuse(std::string message) { return {ErrorCode::kBadGraph, std::move(message)}; }

// "W" x "H" of a pair of options, e.g. "2x2".
std::string PairText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Operands of one operator, named in messages by their place and tensor index.
class Operands {
 public:
  // Keeps references to both arguments, so it must not outlive them; each check makes one on its
  // own stack. The accessors do no bounds checks.
  Operands(const Model& model, const Operator& op) : model_(model), op_(op) {}

  const Tensor& in(size_t i) const { return model_.tensors[op_.inputs[i]]; }
  const Tensor& out() const { return model_.tensors[op_.outputs[0]]; }

  // E.g. "input 1 (tensor 12)".
  std::string InName(size_t i) const {
    return "input " + std::to_string(i) + " (tensor " + std::to_string(op_.inputs[i]) + ")";
  }
  std::string OutName() const { return "output (tensor " + std::to_string(op_.outputs[0]) + ")"; }

  // Success when every operand is a float32 activation or weight, else which is not.
  Status AllFloat32() const {
    // Covers however many inputs the operator has, constant or not. A float16 weight fails here;
    // it reaches other operators through DEQUANTIZE, whose output is float32.
    for (size_t i = 0; i < op_.inputs.size(); ++i) {
      if (!IsFloat32(in(i))) {
        return Refuse(InName(i) + " is " + TypeName(in(i).type) + ": operands must be float32");
      }
    }
    if (!IsFloat32(out())) {
      return Refuse(OutName() + " is " + TypeName(out().type) + ": operands must be float32");
    }
    return {};
  }

  // Success when input `i` is 4-D (NHWC), else its shape.
  Status InRank4(size_t i, const char* what) const {
    if (IsRank4(in(i))) return {};
    return Refuse(InName(i) + " shape " + ShapeText(in(i).shape) + ": the " + what +
                  " must be 4-D");
  }

  // Success when the output has the shape `rule` gives, else both shapes.
  Status OutShape(const Shape& expected, const char* rule) const {
    if (out().shape == expected) return {};
    return Refuse(OutName() + " shape " + ShapeText(out().shape) + " is not " +
                  ShapeText(expected) + ", " + rule);
  }

 private:
  const Model& model_;
  const Operator& op_;
};

// ---- Shape checks ---------------------------------------------------------

Status CheckElementwise(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (Status status = c.AllFloat32(); !status.ok()) return status;
  const Shape& a = c.in(0).shape;
  const Shape& b = c.in(1).shape;
  // Shapes are aligned at their last dimension and a missing leading dimension counts as 1:
  // [1,8,8,16] with [16] broadcasts to [1,8,8,16].
  Shape broadcast(std::max(a.size(), b.size()), 1);
  for (size_t i = 0; i < broadcast.size(); ++i) {
    const int da = i < a.size() ? a[a.size() - 1 - i] : 1;
    const int db = i < b.size() ? b[b.size() - 1 - i] : 1;
    if (da != db && da != 1 && db != 1) {
      return Refuse("input shapes " + ShapeText(a) + " and " + ShapeText(b) +
                    " do not broadcast: dimensions " + std::to_string(da) + " and " +
                    std::to_string(db) + " differ and neither is 1");
    }
    // The larger one is right because the two are either equal or one of them is 1.
    broadcast[broadcast.size() - 1 - i] = std::max(da, db);
  }
  return c.OutShape(broadcast, "the broadcast of the inputs");
}

Status CheckUnary(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (Status status = c.AllFloat32(); !status.ok()) return status;
  // An element-wise function of one input; a different shape would be refused even with the same
  // element count.
  return c.OutShape(c.in(0).shape, "the input's shape");
}

// Average and max pooling.
Status CheckPool2d(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (Status status = c.AllFloat32(); !status.ok()) return status;
  if (Status status = c.InRank4(0, "input"); !status.ok()) return status;
  const Shape& in = c.in(0).shape;
  const OperatorOptions& o = op.options;
  // Pooling has no dilation, hence the 1, and leaves batch and channels alone: [1,8,8,16] with a
  // 2x2 window, stride 2 and VALID gives (8 - 2) / 2 + 1 = 4, so [1,4,4,16].
  const Shape expected = {in[0], WindowedSize(in[1], o.filter_h, o.stride_h, 1, o.padding),
                          WindowedSize(in[2], o.filter_w, o.stride_w, 1, o.padding), in[3]};
  return c.OutShape(expected, "which the pooling window gives");
}

// Convolution, depthwise convolution: input NHWC, filter [O|1, KH, KW, I|O], bias [O].
Status CheckConvolution(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (Status status = c.AllFloat32(); !status.ok()) return status;
  if (Status status = c.InRank4(0, "input"); !status.ok()) return status;
  if (Status status = c.InRank4(1, "filter"); !status.ok()) return status;
  const Shape& in = c.in(0).shape;
  const Shape& filter = c.in(1).shape;
  const bool depthwise = op.kind == OpKind::kDepthwiseConv2d;
  // The output channels sit in the last filter dimension for depthwise and in the first otherwise.
  // With 16 input channels, a depthwise filter [1,3,3,32] gives two outputs per input channel,
  // while a plain one for 32 outputs is [32,3,3,16].
  const int channels = depthwise ? filter[3] : filter[0];
  if (depthwise ? (filter[0] != 1 || channels % in[3] != 0) : filter[3] != in[3]) {
    return Refuse(c.InName(1) + " shape " + ShapeText(filter) + " does not match the " +
                  std::to_string(in[3]) + " input channels: " +
                  (depthwise ? "it must be [1,KH,KW,a multiple of them]" : "it must be [O,KH,KW,them]"));
  }
  // The bias must be a vector with one value per output channel: for 32 channels [32] passes, but
  // [1,32] does not.
  if (c.in(2).shape != Shape{channels}) {
    return Refuse(c.InName(2) + " shape " + ShapeText(c.in(2).shape) + " is not [" +
                  std::to_string(channels) + "], the filter's output channels");
  }
  const OperatorOptions& o = op.options;
  // For example a height of 256 with a 3-high filter, stride 2 and SAME gives (256 + 1) / 2 = 128.
  const Shape expected = {
      in[0], WindowedSize(in[1], filter[1], o.stride_h, o.dilation_h, o.padding),
      WindowedSize(in[2], filter[2], o.stride_w, o.dilation_w, o.padding), channels};
  return c.OutShape(expected, "which the convolution gives");
}

Status CheckTransposeConvBias(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (Status status = c.AllFloat32(); !status.ok()) return status;
  if (Status status = c.InRank4(0, "input"); !status.ok()) return status;
  if (Status status = c.InRank4(1, "weights"); !status.ok()) return status;
  const Shape& in = c.in(0).shape;
  const Shape& weights = c.in(1).shape;
  // Weights are laid out [O,KH,KW,I], as for a plain convolution: the last dimension must equal
  // the input's channels, and the first gives the bias length and the output channels.
  if (weights[3] != in[3]) {
    return Refuse(c.InName(1) + " shape " + ShapeText(weights) + " does not end in the " +
                  std::to_string(in[3]) + " input channels");
  }
  if (c.in(2).shape != Shape{weights[0]}) {
    return Refuse(c.InName(2) + " shape " + ShapeText(c.in(2).shape) + " is not [" +
                  std::to_string(weights[0]) + "], the weights' output channels");
  }
  const OperatorOptions& o = op.options;
  // Runs opposite to a convolution, so the strides multiply height and width. Dilation plays no
  // part: this operator's options have none.
  const Shape expected = {in[0], UpsampledSize(in[1], weights[1], o.stride_h, o.padding),
                          UpsampledSize(in[2], weights[2], o.stride_w, o.padding), weights[0]};
  return c.OutShape(expected, "which the upsampling gives");
}

Status CheckDequantize(const Model& model, const Operator& op) {
  Operands c(model, op);
  // AllFloat32 can't serve here, as the input must be float16. A float16 tensor computed at run
  // time is refused as well, since it has no contents to convert at load time.
  if (c.in(0).type != TensorType::kFloat16 || !c.in(0).is_constant()) {
    return Refuse(c.InName(0) + " is " + Describe(c.in(0)) + ": it must be constant float16");
  }
  if (!IsFloat32(c.out())) {
    return Refuse(c.OutName() + " is " + TypeName(c.out().type) + ": it must be float32");
  }
  return c.OutShape(c.in(0).shape, "the input's shape");
}

Status CheckMean(const Model& model, const Operator& op) {
  Operands c(model, op);
  const Tensor& axes = c.in(1);
  // The axes' type and contents are settled before any byte of them is read below. An axes tensor
  // of rank 0 holds a single axis.
  if (!IsFloat32(c.in(0)) || !IsFloat32(c.out()) || !IsInt32Constant(axes) ||
      axes.shape.size() > 1) {
    return Refuse("input " + Describe(c.in(0)) + ", axes " + Describe(axes) + ", output " +
                  Describe(c.out()) +
                  ": needs a float32 input and output and constant int32 axes of rank 0 or 1");
  }
  const Shape& in = c.in(0).shape;
  const int rank = static_cast<int>(in.size());
  // Indexed by dimension, so the input's rank must not exceed kMaxRank. An axis given twice sets
  // the same flag again and is reduced once.
  std::array<bool, kMaxRank> reduced{};
  for (int64_t i = 0; i < axes.element_count(); ++i) {
    const int given = LoadInt32(axes.data.data() + 4 * i);
    // A negative axis counts from the end: -1 of a rank-4 input is 3, and -5 becomes -1 and is
    // refused.
    const int axis = given < 0 ? given + rank : given;
    if (axis < 0 || axis >= rank) {
      return Refuse("axis " + std::to_string(given) + " is outside the input's rank " +
                    std::to_string(rank));
    }
    reduced[axis] = true;
  }
  // Reducing axes 1 and 2 of [1,8,8,32] gives [1,1,1,32] with keep_dims and [1,32] without. If
  // every axis is reduced without keep_dims, the expected shape is empty.
  Shape expected;
  for (int d = 0; d < rank; ++d) {
    if (!reduced[d]) {
      expected.push_back(in[d]);
    } else if (op.options.keep_dims) {
      expected.push_back(1);
    }
  }
  return c.OutShape(expected, "which the reduction gives");
}

// Paddings: constant int32 [rank, 2], before and after each dimension.
Status CheckPad(const Model& model, const Operator& op) {
  Operands c(model, op);
  const Tensor& paddings = c.in(1);
  const Shape& in = c.in(0).shape;
  if (!IsFloat32(c.in(0)) || !IsFloat32(c.out()) || !IsInt32Constant(paddings)) {
    return Refuse("input " + Describe(c.in(0)) + ", paddings " + Describe(paddings) +
                  ", output " + Describe(c.out()) +
                  ": needs a float32 input and output and constant int32 paddings");
  }
  // Must come before the loop, which reads eight bytes for each input dimension.
  if (paddings.shape != Shape{static_cast<int>(in.size()), 2}) {
    return Refuse("paddings shape " + ShapeText(paddings.shape) + " is not [" +
                  std::to_string(in.size()) + ",2]");
  }
  Shape expected = in;
  for (size_t d = 0; d < in.size(); ++d) {
    // Row d starts at byte 8 * d and holds two int32 values: the padding before, then the padding
    // after.
    const int before = LoadInt32(paddings.data.data() + 8 * d);
    const int after = LoadInt32(paddings.data.data() + 8 * d + 4);
    if (before < 0 || after < 0 || before > kMaxWindow || after > kMaxWindow) {
      // The message names the value that broke the rule: a negative one if there is one, else the
      // larger. A pair of 5 and -1 reports -1, and 5000 and 2 reports 5000.
      return Refuse("padding " +
                    std::to_string(std::min(before, after) < 0 ? std::min(before, after)
                                                               : std::max(before, after)) +
                    " of dimension " + std::to_string(d) + " is outside [0, " +
                    std::to_string(kMaxWindow) + "]");
    }
    // Padding [1,8,8,3] by one on each side of dimensions 1 and 2 gives [1,10,10,3].
    expected[d] = Dimension(static_cast<int64_t>(in[d]) + before + after);
  }
  return c.OutShape(expected, "which the paddings give");
}

// The new shape: the output's, with the element count of the input. A second
// operand, when there is one, is a constant int32 vector equal to the output's
// shape, where -1 stands for the one dimension that follows from the element
// count; without it (older converters keep the shape in the options), the
// output's shape alone says it.
Status CheckReshape(const Model& model, const Operator& op) {
  Operands c(model, op);
  // The row leaves the number of inputs open because the shape operand is optional, so the upper
  // limit of two is set here.
  if (op.inputs.size() > 2) {
    return Refuse(std::to_string(op.inputs.size()) +
                  " inputs: takes the tensor and at most a shape operand");
  }
  if (!IsFloat32(c.in(0)) || !IsFloat32(c.out())) {
    return Refuse("input " + Describe(c.in(0)) + ", output " + Describe(c.out()) +
                  ": needs a float32 input and output");
  }
  // This holds with or without a shape operand: [1,4,4,8] can become [1,128], both with 128
  // elements. It comes first so that the one-input form can return right after it.
  if (c.out().element_count() != c.in(0).element_count()) {
    return Refuse("output " + ShapeText(c.out().shape) + " has not the element count of input " +
                  ShapeText(c.in(0).shape));
  }
  if (op.inputs.size() == 1) return {};
  const Tensor& shape = c.in(1);
  if (!IsInt32Constant(shape) || shape.shape.size() != 1) {
    return Refuse("shape " + Describe(shape) + ": needs a constant int32 shape vector");
  }
  const Shape& out = c.out().shape;
  // Compared before the loop, which reads one int32 for each output dimension and would otherwise
  // run past a shorter operand.
  if (shape.element_count() != static_cast<int64_t>(out.size())) {
    return Refuse("shape operand has " + std::to_string(shape.element_count()) +
                  " dimensions, the output " + std::to_string(out.size()));
  }
  int wildcards = 0;
  for (size_t d = 0; d < out.size(); ++d) {
    const int32_t value = LoadInt32(shape.data.data() + 4 * d);
    // A -1 needs no comparison, as the equal element counts already settle that dimension: [1,-1]
    // fits an output of [1,128]. Two of them would leave the shape open, so they are counted and
    // refused at the end.
    wildcards += value == -1;
    if (value != out[d] && value != -1) {
      return Refuse("shape operand dimension " + std::to_string(d) + " is " +
                    std::to_string(value) + ", the output's " + std::to_string(out[d]) +
                    ": they must agree, or the operand be -1");
    }
  }
  if (wildcards <= 1) return {};
  return Refuse(std::to_string(wildcards) + " dimensions of -1 in the shape operand, at most 1");
}

// Inputs that agree in every dimension but the axis, which adds up.
Status CheckConcatenation(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (Status status = c.AllFloat32(); !status.ok()) return status;
  const Shape& out = c.out().shape;
  const int rank = static_cast<int>(out.size());
  // -1 with a rank-4 output means axis 3. The options reader knows only the largest rank, so an
  // axis of 3 gets past it and is refused here if the output has rank 2.
  const int axis = op.options.axis < 0 ? op.options.axis + rank : op.options.axis;
  if (axis < 0 || axis >= rank) {
    return Refuse("axis " + std::to_string(op.options.axis) + " is outside the output's rank " +
                  std::to_string(rank));
  }
  int64_t total = 0;
  for (size_t i = 0; i < op.inputs.size(); ++i) {
    // A copy, because the axis dimension is overwritten below. The ranks are compared before that,
    // so that shape[axis] exists.
    Shape shape = c.in(i).shape;
    if (shape.size() != out.size()) {
      return Refuse(c.InName(i) + " has rank " + std::to_string(shape.size()) +
                    ", the output " + std::to_string(out.size()));
    }
    total += shape[axis];
    // With the axis set to the output's length, one comparison covers all the other dimensions.
    // For axis 3, [1,8,8,16] and [1,8,8,32] both match [1,8,8,48] this way, and total reaches 16 +
    // 32 = 48.
    shape[axis] = out[axis];
    if (shape != out) {
      return Refuse(c.InName(i) + " shape " + ShapeText(c.in(i).shape) +
                    " disagrees with the output " + ShapeText(out) + " off axis " +
                    std::to_string(axis));
    }
  }
  if (total == out[axis]) return {};
  return Refuse("the inputs add up to " + std::to_string(total) + " along axis " +
                std::to_string(axis) + ", the output has " + std::to_string(out[axis]));
}

// The input's channels, block_size^2 at a time, spread over a block of pixels.
Status CheckDepthToSpace(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (Status status = c.AllFloat32(); !status.ok()) return status;
  if (Status status = c.InRank4(0, "input"); !status.ok()) return status;
  const Shape& in = c.in(0).shape;
  const int block = op.options.block_size;
  // The options reader keeps block in 1..64, so its square is neither 0 nor above 4096.
  if (in[3] % (block * block) != 0) {
    return Refuse("channels " + std::to_string(in[3]) + " are not a multiple of block size " +
                  std::to_string(block) + " squared");
  }
  // With a block size of 2, [1,8,8,16] becomes [1,16,16,4]: height and width double, channels drop
  // to a quarter, and the element count stays the same.
  const Shape expected = {in[0], Dimension(static_cast<int64_t>(in[1]) * block),
                          Dimension(static_cast<int64_t>(in[2]) * block), in[3] / (block * block)};
  return c.OutShape(expected, "which the block size gives");
}

// A constant (made dense at load time) copied as it is.
Status CheckDensify(const Model& model, const Operator& op) {
  Operands c(model, op);
  if (!c.in(0).is_constant()) {
    return Refuse(c.InName(0) + " is " + Describe(c.in(0)) + ": it must be constant");
  }
  // The type is compared with the input's, not fixed to float32, so float16 weights can be
  // densified before a DEQUANTIZE.
  if (c.out().type != c.in(0).type || c.out().shape != c.in(0).shape) {
    return Refuse(c.OutName() + " is " + Describe(c.out()) + ", the input " +
                  Describe(c.in(0)) + ": type and shape must be the input's");
  }
  if (!c.out().is_constant()) return {};
  return Refuse(c.OutName() + " already has contents: it must be computed here");
}

Status CheckResizeBilinear(const Model& model, const Operator& op) {
  Operands c(model, op);
  const Tensor& size = c.in(1);
  // Asks for two elements, not for a certain rank, and must pass before the two values are read
  // below.
  if (!IsFloat32(c.in(0)) || !IsFloat32(c.out()) || !IsInt32Constant(size) ||
      size.element_count() != 2) {
    return Refuse("input " + Describe(c.in(0)) + ", size " + Describe(size) + ", output " +
                  Describe(c.out()) +
                  ": needs a float32 input and output and a constant int32 size of two");
  }
  if (Status status = c.InRank4(0, "input"); !status.ok()) return status;
  const Shape& in = c.in(0).shape;
  // The size operand holds height, then width, matching NHWC dimensions 1 and 2. A zero or
  // negative size can't match a valid output shape, so OutShape refuses it.
  const Shape expected = {in[0], LoadInt32(size.data.data()), LoadInt32(size.data.data() + 4),
                          in[3]};
  return c.OutShape(expected, "which the size operand gives");
}

// ---- Options --------------------------------------------------------------

Status CheckStrides(const OperatorOptions& options) {
  // A stride missing from the file is read as 0 and refused here, which keeps the divisions in
  // WindowedSize from dividing by zero.
  if (InRange(options.stride_w, kMaxWindow) && InRange(options.stride_h, kMaxWindow)) return {};
  return Refuse("stride " + PairText(options.stride_w, options.stride_h) + " is outside 1.." +
                std::to_string(kMaxWindow));
}

Status ReadKernelFields(FlatbufferCursor& cursor, const Table* options, int padding_field,
                        OperatorOptions* dst) {
  int8_t code = 0;
  // Reads three consecutive fields: padding, stride_w and stride_h, width before height. An absent
  // field takes the default given here, SAME for the padding and 0 for a stride.
  if (!cursor.ScalarField<int8_t>(options, Field(padding_field), tflite::kPaddingSame, &code) ||
      !cursor.ScalarField<int32_t>(options, Field(padding_field + 1), 0, &dst->stride_w) ||
      !cursor.ScalarField<int32_t>(options, Field(padding_field + 2), 0, &dst->stride_h)) {
    return Malformed("bad window options");
  }
  if (code != tflite::kPaddingSame && code != tflite::kPaddingValid) {
    return {ErrorCode::kUnsupported,
            "padding code " + std::to_string(code) + " is neither SAME (0) nor VALID (1)"};
  }
  dst->padding = code == tflite::kPaddingSame ? Padding::kSame : Padding::kValid;
  return CheckStrides(*dst);
}

Status ReadDilations(FlatbufferCursor& cursor, const Table* options, int first_field,
                     OperatorOptions* dst) {
  // An absent dilation means 1, an undilated kernel, so unlike the strides it may be left out.
  if (!cursor.ScalarField<int32_t>(options, Field(first_field), 1, &dst->dilation_w) ||
      !cursor.ScalarField<int32_t>(options, Field(first_field + 1), 1, &dst->dilation_h)) {
    return Malformed("bad dilation options");
  }
  if (!InRange(dst->dilation_w, kMaxWindow) || !InRange(dst->dilation_h, kMaxWindow)) {
    return Refuse("dilation " + PairText(dst->dilation_w, dst->dilation_h) + " is outside 1.." +
                  std::to_string(kMaxWindow));
  }
  return {};
}

Status ReadActivation(FlatbufferCursor& cursor, const Table* options, int field,
                      OperatorOptions* dst) {
  int8_t code = 0;
  if (!cursor.ScalarField<int8_t>(options, Field(field), tflite::kActivationNone, &code)) {
    return Malformed("bad activation option");
  }
  // Maps the file's code to our own enum, so that no unknown value gets into OperatorOptions.
  // TFLite defines further activations, such as TANH; these are reported as unsupported, not as
  // damage.
  switch (code) {
    case tflite::kActivationNone:
      dst->activation = Activation::kNone;
      return {};
    case tflite::kActivationRelu:
      dst->activation = Activation::kRelu;
      return {};
    case tflite::kActivationReluN1To1:
      dst->activation = Activation::kReluN1To1;
      return {};
    case tflite::kActivationRelu6:
      dst->activation = Activation::kRelu6;
      return {};
    default:
      return {ErrorCode::kUnsupported,
              "fused activation code " + std::to_string(code) +
                  " is not NONE (0), RELU (1), RELU_N1_TO_1 (2) or RELU6 (3)"};
  }
}

// table Conv2DOptions
Status ReadConv2dOptions(FlatbufferCursor& cursor, const Table* options, OperatorOptions* dst) {
  // Each step returns on its first failure, and *dst may then be partly filled. Activation is
  // field 3, followed by the dilations in fields 4 and 5.
  if (Status status = ReadKernelFields(cursor, options, 0, dst); !status.ok()) return status;
  if (Status status = ReadActivation(cursor, options, 3, dst); !status.ok()) return status;
  return ReadDilations(cursor, options, 4, dst);
}

// table DepthwiseConv2DOptions; its depth_multiplier (field 3) follows from the filter shape.
Status ReadDepthwiseConv2dOptions(FlatbufferCursor& cursor, const Table* options,
                                  OperatorOptions* dst) {
  // depth_multiplier takes field 3, so everything after it sits one field later than in
  // Conv2DOptions: activation in 4, dilations in 5 and 6.
  if (Status status = ReadKernelFields(cursor, options, 0, dst); !status.ok()) return status;
  if (Status status = ReadActivation(cursor, options, 4, dst); !status.ok()) return status;
  return ReadDilations(cursor, options, 5, dst);
}

// table Pool2DOptions
Status ReadPool2dOptions(FlatbufferCursor& cursor, const Table* options, OperatorOptions* dst) {
  if (Status status = ReadKernelFields(cursor, options, 0, dst); !status.ok()) return status;
  // The window defaults to 0, which the range check refuses, so a model must state its size.
  // Pool2DOptions keeps these two ahead of the activation, which is field 5.
  if (!cursor.ScalarField<int32_t>(options, Field(3), 0, &dst->filter_w) ||
      !cursor.ScalarField<int32_t>(options, Field(4), 0, &dst->filter_h)) {
    return Malformed("bad pooling window");
  }
  if (!InRange(dst->filter_w, kMaxWindow) || !InRange(dst->filter_h, kMaxWindow)) {
    return Refuse("pooling window " + PairText(dst->filter_w, dst->filter_h) +
                  " is outside 1.." + std::to_string(kMaxWindow));
  }
  return ReadActivation(cursor, options, 5, dst);
}

// table AddOptions, table MulOptions
Status ReadActivationOptions(FlatbufferCursor& cursor, const Table* options,
                             OperatorOptions* dst) {
  // Both tables have the activation as field 0, so one reader serves ADD and MUL.
  return ReadActivation(cursor, options, 0, dst);
}

// table ReducerOptions
Status ReadReducerOptions(FlatbufferCursor& cursor, const Table* options, OperatorOptions* dst) {
  uint8_t keep_dims = 0;
  if (!cursor.ScalarField<uint8_t>(options, Field(0), 0, &keep_dims)) {
    return Malformed("bad keep_dims");
  }
  // Flatbuffers store a bool as one byte; any nonzero value counts as true.
  dst->keep_dims = keep_dims != 0;
  return {};
}

// table ResizeBilinearOptions; fields 0 and 1 are deprecated sizes.
Status ReadResizeBilinearOptions(FlatbufferCursor& cursor, const Table* options,
                                 OperatorOptions* dst) {
  uint8_t align_corners = 0;
  uint8_t half_pixel_centers = 0;
  if (!cursor.ScalarField<uint8_t>(options, Field(2), 0, &align_corners) ||
      !cursor.ScalarField<uint8_t>(options, Field(3), 0, &half_pixel_centers)) {
    return Malformed("bad resize options");
  }
  // Both flags affect how samples are placed and not the output's shape, so CheckResizeBilinear
  // does not look at them.
  dst->align_corners = align_corners != 0;
  dst->half_pixel_centers = half_pixel_centers != 0;
  return {};
}

// table ConcatenationOptions; the axis is checked against the output's rank later.
Status ReadConcatenationOptions(FlatbufferCursor& cursor, const Table* options,
                                OperatorOptions* dst) {
  if (!cursor.ScalarField<int32_t>(options, Field(0), 0, &dst->axis)) {
    return Malformed("bad concatenation axis");
  }
  // Allows -4 to 3 for a kMaxRank of 4. The casts matter: kMaxRank is unsigned, and comparing with
  // it directly would turn a negative axis into a huge number.
  if (dst->axis < -static_cast<int>(kMaxRank) || dst->axis >= static_cast<int>(kMaxRank)) {
    return Refuse("axis " + std::to_string(dst->axis) + " is outside a rank of at most " +
                  std::to_string(kMaxRank));
  }
  return ReadActivation(cursor, options, 1, dst);
}

// table DepthToSpaceOptions
Status ReadDepthToSpaceOptions(FlatbufferCursor& cursor, const Table* options,
                               OperatorOptions* dst) {
  if (!cursor.ScalarField<int32_t>(options, Field(0), 0, &dst->block_size)) {
    return Malformed("bad block size");
  }
  // An absent block size is read as 0 and refused. The upper limit keeps block * block in
  // CheckDepthToSpace within an int.
  if (!InRange(dst->block_size, 64)) {
    return Refuse("block size " + std::to_string(dst->block_size) + " is outside 1..64");
  }
  return {};
}

// table PadOptions and table ReshapeOptions: nothing the graph does not
// already say (the paddings are an operand; the new shape is the output's).
Status ReadNoFields(FlatbufferCursor&, const Table*, OperatorOptions*) { return {}; }

// "Convolution2DTransposeBias": padding, stride_w, stride_h as int32.
Status ReadTransposeConvBiasOptions(std::span<const uint8_t> raw, OperatorOptions* dst) {
  // The options are raw bytes rather than a flatbuffer table, so there are no defaults and the
  // length must be checked before the reads at offsets 0, 4 and 8. Bytes after those are ignored.
  if (raw.size() < tflite::kTransposeConvBiasOptionBytes) {
    return Refuse("custom options of " + std::to_string(raw.size()) + " bytes, fewer than " +
                  std::to_string(tflite::kTransposeConvBiasOptionBytes));
  }
  const int32_t padding = LoadInt32(raw.data());
  dst->stride_w = LoadInt32(raw.data() + 4);
  dst->stride_h = LoadInt32(raw.data() + 8);
  // This operator has padding constants of its own; the ones for the builtin options tables must
  // not be used here.
  if (padding != tflite::kCustomPaddingSame && padding != tflite::kCustomPaddingValid) {
    return {ErrorCode::kUnsupported, "padding code " + std::to_string(padding) +
                                         " is neither SAME (" +
                                         std::to_string(tflite::kCustomPaddingSame) +
                                         ") nor VALID (" +
                                         std::to_string(tflite::kCustomPaddingValid) + ")"};
  }
  dst->padding = padding == tflite::kCustomPaddingSame ? Padding::kSame : Padding::kValid;
  return CheckStrides(*dst);
}

// How each kind's options are read, named by the schema's options table, with
// its tag in union BuiltinOptions.
constexpr OptionsReader kNoOptions = {tflite::kNoOptions, false, nullptr, nullptr};
constexpr OptionsReader kConv2DOptions = {1, true, ReadConv2dOptions, nullptr};
constexpr OptionsReader kDepthwiseConv2DOptions = {2, true, ReadDepthwiseConv2dOptions, nullptr};
constexpr OptionsReader kPool2DOptions = {5, true, ReadPool2dOptions, nullptr};
constexpr OptionsReader kConcatenationOptions = {10, false, ReadConcatenationOptions, nullptr};
// ADD and MUL need separate entries although they share a reader, since their tables have
// different tags (11 here, 21 for MUL).
constexpr OptionsReader kAddOptions = {11, false, ReadActivationOptions, nullptr};
constexpr OptionsReader kResizeBilinearOptions = {15, false, ReadResizeBilinearOptions, nullptr};
// RESHAPE and PAD do have an options table with a tag, unlike kNoOptions, so they name a reader
// that takes nothing from it.
constexpr OptionsReader kReshapeOptions = {17, false, ReadNoFields, nullptr};
constexpr OptionsReader kMulOptions = {21, false, ReadActivationOptions, nullptr};
constexpr OptionsReader kPadOptions = {22, false, ReadNoFields, nullptr};
constexpr OptionsReader kReducerOptions = {27, false, ReadReducerOptions, nullptr};
constexpr OptionsReader kDepthToSpaceOptions = {94, true, ReadDepthToSpaceOptions, nullptr};
// The third slot is for readers of a flatbuffer table, the last for readers of raw custom bytes;
// this is the one entry that uses the last.
constexpr OptionsReader kTransposeConvBiasOptions = {tflite::kNoOptions, false, nullptr,
                                                     ReadTransposeConvBiasOptions};

// ---- The table --------------------------------------------------------------

// One row per kind, in OpKind order.
constexpr OperatorRow kRows[] = {
#define ORVANE_ROW(kind, name, builtin_code, inputs, options, check) \
  {OpKind::kind, name, builtin_code, inputs, options, check},
    ORVANE_OPERATOR_KINDS(ORVANE_ROW)
#undef ORVANE_ROW
};

// Whether every row has its own builtin code, or for custom operators its own
// name: a second row for the same operator would never be found.
constexpr bool RowsDistinct() {
  // Compares every pair of rows at compile time, so a duplicate stops the build through the
  // static_assert below.
  for (size_t i = 0; i < std::size(kRows); ++i) {
    for (size_t j = i + 1; j < std::size(kRows); ++j) {
      // Custom operators all share kBuiltinCustom, so for them the names decide. The string_view
      // makes == compare the characters.
      if (kRows[i].builtin_code == kRows[j].builtin_code &&
          (kRows[i].builtin_code != tflite::kBuiltinCustom ||
           std::string_view(kRows[i].name) == kRows[j].name)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(RowsDistinct(), "two rows of operator_kinds.h read the same operator");

}  // namespace

int32_t LoadInt32(const uint8_t* src) {
  // Builds the value from the highest byte down, so it needs no alignment and works on a host of
  // either byte order: the bytes 02 01 00 00 give 258, and four FF bytes give -1. It is unsigned
  // so that the shifts can't overflow. src must have four readable bytes.
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | src[i];
  return static_cast<int32_t>(value);
}

const OperatorRow* FindOperatorRow(int32_t builtin_code, std::string_view custom_name) {
  for (const OperatorRow& row : kRows) {
    // custom_name counts only for custom operators and is ignored for builtin ones. The returned
    // pointer is into a constant table and stays valid for the whole program; null means that no
    // kind fits.
    if (row.builtin_code == builtin_code &&
        (builtin_code != tflite::kBuiltinCustom || custom_name == row.name)) {
      return &row;
    }
  }
  return nullptr;
}

// The index works because the enum and kRows expand from the same list in the same order. It is
// not range-checked, so kind must be a real enumerator.
const OperatorRow& RowOf(OpKind kind) { return kRows[static_cast<size_t>(kind)]; }

}  // namespace orvane::engine
