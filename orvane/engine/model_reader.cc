/*
 * Turns the bytes of a TFLite flatbuffer into a Model, or refuses them with a ModelError and a
 * one-line message. ReadModel clears the output and runs one Parser, which reads operator codes
 * and buffers first, then the single subgraph's tensors, its inputs and outputs, and its operators
 * last, since later steps index what earlier ones stored. Table, scalar, vector and string reads
 * go through helpers that share one flatbuffers verifier. The kKindReaders table gives each
 * operator kind its option reader and its operand check. Operators are accepted in file order once
 * their inputs are defined, so the stored list can run front to back.
 */
#include "orvane/engine/model_reader.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace orvane::engine {

namespace {

using flatbuffers::Table;
using flatbuffers::uoffset_t;
using flatbuffers::voffset_t;
template <typename T>
using Vec = flatbuffers::Vector<T>;

// The vtable slot of field number `id` in a table.
constexpr voffset_t Field(int id) { return static_cast<voffset_t>(4 + 2 * id); }

// Flatbuffers keep the file identifier in the four bytes right after the root offset.
constexpr char kIdentifier[] = "TFL3";
constexpr size_t kHeaderBytes = 8;  // root offset and file identifier

// table Model
constexpr voffset_t kModelOperatorCodes = Field(1);
constexpr voffset_t kModelSubgraphs = Field(2);
constexpr voffset_t kModelBuffers = Field(4);
// table OperatorCode
constexpr voffset_t kCodeDeprecatedBuiltin = Field(0);
constexpr voffset_t kCodeCustom = Field(1);
constexpr voffset_t kCodeBuiltin = Field(3);
// table SubGraph
constexpr voffset_t kSubgraphTensors = Field(0);
constexpr voffset_t kSubgraphInputs = Field(1);
constexpr voffset_t kSubgraphOutputs = Field(2);
constexpr voffset_t kSubgraphOperators = Field(3);
// table Tensor
constexpr voffset_t kTensorShape = Field(0);
constexpr voffset_t kTensorType = Field(1);
constexpr voffset_t kTensorBuffer = Field(2);
// table Buffer
constexpr voffset_t kBufferData = Field(0);
// table Operator
constexpr voffset_t kOperatorOpcodeIndex = Field(0);
constexpr voffset_t kOperatorInputs = Field(1);
constexpr voffset_t kOperatorOutputs = Field(2);
constexpr voffset_t kOperatorOptionsType = Field(3);
constexpr voffset_t kOperatorOptions = Field(4);
constexpr voffset_t kOperatorCustomOptions = Field(5);

// enum BuiltinOperator
constexpr int32_t kBuiltinAdd = 0;
constexpr int32_t kBuiltinAveragePool2d = 1;
constexpr int32_t kBuiltinConv2d = 3;
constexpr int32_t kBuiltinDepthwiseConv2d = 4;
constexpr int32_t kBuiltinDequantize = 6;
constexpr int32_t kBuiltinLogistic = 14;
constexpr int32_t kBuiltinMul = 18;
constexpr int32_t kBuiltinRelu = 19;
constexpr int32_t kBuiltinResizeBilinear = 23;
constexpr int32_t kBuiltinCustom = 32;
constexpr int32_t kBuiltinMean = 40;
constexpr int32_t kBuiltinHardSwish = 117;

// union BuiltinOptions
constexpr uint8_t kNoOptions = 0;
// These tags say which options table an operator carries; ReadOperatorOf compares the tag before
// it reads the table, because the same slot means different things in different tables.
constexpr uint8_t kConv2dOptions = 1;
constexpr uint8_t kDepthwiseConv2dOptions = 2;
constexpr uint8_t kPool2dOptions = 5;
constexpr uint8_t kAddOptions = 11;
constexpr uint8_t kResizeBilinearOptions = 15;
constexpr uint8_t kMulOptions = 21;
constexpr uint8_t kReducerOptions = 27;

// enum Padding
constexpr int8_t kPaddingSame = 0;
constexpr int8_t kPaddingValid = 1;

// enum ActivationFunctionType
constexpr int8_t kActivationNone = 0;
constexpr int8_t kActivationRelu = 1;
constexpr int8_t kActivationReluN1To1 = 2;
constexpr int8_t kActivationRelu6 = 3;

// enum TensorType
constexpr int8_t kTypeFloat32 = 0;
constexpr int8_t kTypeFloat16 = 1;
constexpr int8_t kTypeInt32 = 2;

// custom "Convolution2DTransposeBias": three little-endian int32 options
constexpr char kTransposeConvBiasName[] = "Convolution2DTransposeBias";
constexpr size_t kTransposeConvBiasOptionBytes = 12;
// The custom operator numbers its paddings differently from enum Padding above: 1 means SAME here
// but VALID there, so the two sets of constants must not be mixed.
constexpr int32_t kCustomPaddingSame = 1;
constexpr int32_t kCustomPaddingValid = 2;

// Bytes per element, used to match a constant's data size with its shape. The four-byte types
// leave the switch for the common return.
size_t ElementSize(TensorType type) {
  switch (type) {
    case TensorType::kFloat16:
      return 2;
    case TensorType::kFloat32:
    case TensorType::kInt32:
      break;
  }
  return 4;
}

// Both ends are included and 0 is refused, which matters for strides because WindowedSize divides
// by them.
bool InRange(int value, int max) { return value >= 1 && value <= max; }

// Builds the value byte by byte from the highest down, so neither the host's byte order nor the
// alignment of src matters. Bytes 02 00 00 00 give 2, and FF FF FF FF give -1. The caller must
// know that four bytes are readable.
int32_t LoadInt32(const uint8_t* src) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | src[i];
  return static_cast<int32_t>(value);
}

bool IsFloat32(const Tensor& tensor) { return tensor.type == TensorType::kFloat32; }

bool IsRank4(const Tensor& tensor) { return tensor.shape.size() == 4; }

// Operands such as reduction axes or a target size must be constants, because the checks read
// their values while the model is loaded.
bool IsInt32Constant(const Tensor& tensor) {
  return tensor.type == TensorType::kInt32 && tensor.is_constant();
}

// A computed dimension as an int, or 0 (never a valid dimension) when it overflows.
int Dimension(int64_t value) {
  // Tensor dimensions are at least 1 once ReadTensor has accepted them, so a 0 in an expected
  // shape can't equal the declared one and the operator is refused.
  return value <= std::numeric_limits<int>::max() ? static_cast<int>(value) : 0;
}

// Output length of a windowed operator (convolution, pooling) along one axis.
int WindowedSize(int in, int kernel, int stride, int dilation, Padding padding) {
  // SAME padding rounds up and ignores kernel and dilation: 225 samples at stride 2 give (225 + 1)
  // / 2 = 113.
  if (padding == Padding::kSame) return (in + stride - 1) / stride;
  // VALID padding counts only windows that lie wholly inside. A kernel of 3 with dilation 2 spans
  // 2 * 2 + 1 = 5 samples, so 9 samples at stride 2 give (9 - 5) / 2 + 1 = 3. A span longer than
  // the input gives 0, which no tensor shape contains.
  const int64_t extent = int64_t{kernel - 1} * dilation + 1;
  return in >= extent ? Dimension((in - extent) / stride + 1) : 0;
}

// Output length of a transposed convolution along one axis.
int UpsampledSize(int in, int kernel, int stride, Padding padding) {
  // Computed in 64 bits because the product can pass the range of int. For 8 samples, kernel 3 and
  // stride 2, SAME gives 16 and VALID gives 7 * 2 + 3 = 17.
  const int64_t size =
      padding == Padding::kSame ? int64_t{in} * stride : int64_t{in - 1} * stride + kernel;
  return Dimension(size);
}

using Shape = std::vector<int>;

// Checks of one operator's operands; the graph is known to be well indexed.
class OperandCheck {
 public:
  OperandCheck(const Model& model, const Operator& op) : model_(model), op_(op) {}

  // The index is not checked here: ReadOperatorOf has already matched the operand count with the
  // kind's entry, and ReadIndexList has bounded the tensor numbers.
  const Tensor& in(size_t i) const { return model_.tensors[op_.inputs[i]]; }
  const Tensor& out() const { return model_.tensors[op_.outputs[0]]; }

  // Whether every listed operand is a float32 activation or weight.
  bool AllFloat32() const {
    for (int index : op_.inputs) {
      if (!IsFloat32(model_.tensors[index])) return false;
    }
    return IsFloat32(out());
  }

 private:
  // Held by reference, so a check object must not outlive the model and operator it was made from.
  const Model& model_;
  const Operator& op_;
};

// Each returns an empty string when the operator's operands agree, else why not.
std::string CheckElementwise(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  if (!c.AllFloat32()) return "operands must be float32";
  const Shape& a = c.in(0).shape;
  const Shape& b = c.in(1).shape;
  // One slot per dimension of the longer shape; the loop fills them from the last dimension
  // backwards.
  Shape broadcast(std::max(a.size(), b.size()), 1);
  for (size_t i = 0; i < broadcast.size(); ++i) {
    // Shapes are aligned at their last dimension and missing leading ones count as 1. Shapes [1,
    // 8, 8, 16] and [16] compare 16 with 16, then 8, 8 and 1 with 1, and give [1, 8, 8, 16].
    const int da = i < a.size() ? a[a.size() - 1 - i] : 1;
    const int db = i < b.size() ? b[b.size() - 1 - i] : 1;
    if (da != db && da != 1 && db != 1) return "input shapes do not broadcast";
    // At this point the two are equal or one of them is 1, so the larger is the broadcast size.
    broadcast[broadcast.size() - 1 - i] = std::max(da, db);
  }
  return c.out().shape == broadcast ? "" : "output shape is not the broadcast of the inputs";
}

// Shared by the one-input operators that work element by element, where the output shape must
// repeat the input shape exactly, rank included.
std::string CheckUnary(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  if (!c.AllFloat32()) return "operands must be float32";
  return c.out().shape == c.in(0).shape ? "" : "output shape differs from the input";
}

std::string CheckAveragePool2d(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  if (!c.AllFloat32()) return "operands must be float32";
  if (!IsRank4(c.in(0))) return "input must be NHWC";
  const Shape& in = c.in(0).shape;
  const OperatorOptions& o = op.options;
  // Pooling slides over height and width only, so batch and channels carry over. The dilation is
  // fixed at 1 because pooling options have none.
  const Shape expected = {in[0], WindowedSize(in[1], o.filter_h, o.stride_h, 1, o.padding),
                          WindowedSize(in[2], o.filter_w, o.stride_w, 1, o.padding), in[3]};
  return c.out().shape == expected ? "" : "output shape does not match the pooling window";
}

// Convolution, depthwise convolution: input NHWC, filter [O|1, KH, KW, I|O], bias [O].
std::string CheckConvolution(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  if (!c.AllFloat32()) return "operands must be float32";
  if (!IsRank4(c.in(0)) || !IsRank4(c.in(1))) return "input and filter must be 4-D";
  const Shape& in = c.in(0).shape;
  const Shape& filter = c.in(1).shape;
  const bool depthwise = op.kind == OpKind::kDepthwiseConv2d;
  // Output channels sit in the last filter dimension for a depthwise convolution and in the first
  // for an ordinary one.
  const int channels = depthwise ? filter[3] : filter[0];
  // A depthwise filter may produce several outputs per input channel: filter [1, 3, 3, 32] on 16
  // channels passes since 32 % 16 is 0, while 24 would fail. The divisor can't be 0, as ReadTensor
  // refuses such dimensions. An ordinary filter must instead span all input channels.
  if (depthwise ? (filter[0] != 1 || channels % in[3] != 0) : filter[3] != in[3]) {
    return "filter does not match the input channels";
  }
  // The bias is compared as a whole shape, so it must have rank 1 with one value per output
  // channel.
  if (c.in(2).shape != Shape{channels}) return "bias does not match the filter";
  const OperatorOptions& o = op.options;
  const Shape expected = {
      in[0], WindowedSize(in[1], filter[1], o.stride_h, o.dilation_h, o.padding),
      WindowedSize(in[2], filter[2], o.stride_w, o.dilation_w, o.padding), channels};
  return c.out().shape == expected ? "" : "output shape does not match the convolution";
}

std::string CheckTransposeConvBias(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  if (!c.AllFloat32()) return "operands must be float32";
  if (!IsRank4(c.in(0)) || !IsRank4(c.in(1))) return "input and weights must be 4-D";
  const Shape& in = c.in(0).shape;
  const Shape& weights = c.in(1).shape;
  // Weights are laid out as output channels, height, width, input channels, like the filter of an
  // ordinary convolution.
  if (weights[3] != in[3]) return "weights do not match the input channels";
  if (c.in(2).shape != Shape{weights[0]}) return "bias does not match the weights";
  const OperatorOptions& o = op.options;
  const Shape expected = {in[0], UpsampledSize(in[1], weights[1], o.stride_h, o.padding),
                          UpsampledSize(in[2], weights[2], o.stride_w, o.padding), weights[0]};
  return c.out().shape == expected ? "" : "output shape does not match the upsampling";
}

std::string CheckDequantize(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  // Only stored half-precision constants may be expanded; a half-precision value computed at run
  // time is refused.
  if (c.in(0).type != TensorType::kFloat16 || !c.in(0).is_constant()) {
    return "input must be constant float16";
  }
  if (!IsFloat32(c.out())) return "output must be float32";
  return c.out().shape == c.in(0).shape ? "" : "output shape differs from the input";
}

std::string CheckMean(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  const Tensor& axes = c.in(1);
  // The axes may be a scalar or a one-dimensional list; a scalar has an empty shape and counts as
  // one element.
  if (!IsFloat32(c.in(0)) || !IsFloat32(c.out()) || !IsInt32Constant(axes) ||
      axes.shape.size() > 1) {
    return "needs a float32 input and constant int32 axes";
  }
  const Shape& in = c.in(0).shape;
  const int rank = static_cast<int>(in.size());
  // Marks by dimension rather than a list, so an axis named twice has the same effect as one named
  // once.
  std::array<bool, kMaxRank> reduced{};
  for (int64_t i = 0; i < axes.element_count(); ++i) {
    // ReadTensor has matched the constant's bytes with its element count, so four bytes are
    // present for each i.
    int axis = LoadInt32(axes.data.data() + 4 * i);
    // Negative axes count from the end: with rank 4, -1 becomes 3. One below -4 stays negative and
    // is refused by the next test.
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) return "axis out of range";
    reduced[axis] = true;
  }
  Shape expected;
  // Reducing [1, 16, 16, 32] over axes 1 and 2 gives [1, 1, 1, 32] when keep_dims is set and [1,
  // 32] when it is not.
  for (int d = 0; d < rank; ++d) {
    if (!reduced[d]) {
      expected.push_back(in[d]);
    } else if (op.options.keep_dims) {
      expected.push_back(1);
    }
  }
  return c.out().shape == expected ? "" : "output shape does not match the reduction";
}

std::string CheckResizeBilinear(const Model& model, const Operator& op) {
  OperandCheck c(model, op);
  const Tensor& size = c.in(1);
  if (!IsFloat32(c.in(0)) || !IsFloat32(c.out()) || !IsInt32Constant(size) ||
      size.element_count() != 2) {
    return "needs a float32 input and a constant int32 size of two";
  }
  if (!IsRank4(c.in(0))) return "input must be NHWC";
  const Shape& in = c.in(0).shape;
  // The size operand holds the height first, then the width. A zero or negative entry can't match
  // the output shape, whose dimensions are positive.
  const Shape expected = {in[0], LoadInt32(size.data.data()), LoadInt32(size.data.data() + 4),
                          in[3]};
  return c.out().shape == expected ? "" : "output shape does not match the size operand";
}

}  // namespace

// An empty shape is a scalar and gives 1, the starting value of the product. For shapes accepted
// by ReadTensor the result is at most kMaxTensorElements.
int64_t Tensor::element_count() const {
  int64_t count = 1;
  for (int d : shape) count *= d;
  return count;
}

const char* ModelErrorName(ModelError error) {
  switch (error) {
    case ModelError::kOk:
      return "ok";
    case ModelError::kMalformed:
      return "malformed";
    case ModelError::kBadIndex:
      return "index out of range";
    case ModelError::kBadBuffer:
      return "bad constant data";
    case ModelError::kBadGraph:
      return "inconsistent graph";
    case ModelError::kUnsupported:
      return "unsupported";
    case ModelError::kTooLarge:
      return "too large";
  }
  return "unknown";
}

// The bounds a fused activation clamps its operator's result to. Without an activation they are
// infinite on both sides, so clamping to them changes no finite value.
ActivationRange RangeOf(Activation activation) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  switch (activation) {
    case Activation::kRelu:
      return {0.0f, kInf};
    case Activation::kReluN1To1:
      return {-1.0f, 1.0f};
    case Activation::kRelu6:
      return {0.0f, 6.0f};
    case Activation::kNone:
      break;
  }
  return {-kInf, kInf};
}

namespace {

// Declared ahead because KindReader holds pointers to Parser's methods, while Parser's own
// declaration names KindReader.
class Parser;

// How to read and check one kind of operator.
struct KindReader {
  OpKind kind;
  // Prefix of error messages, and for the custom operator also the exact name the file must give.
  const char* name;
  int32_t builtin_code;   // kBuiltinCustom for the custom operator
  uint8_t options_type;   // expected BuiltinOptions tag, kNoOptions when none is read
  bool options_required;  // the defaults have no window, so the table must be there
  // The exact operand count. ReadOperatorOf enforces it before calling check, which lets the
  // checks index operands directly.
  size_t inputs;
  // Null when there is no built-in options table to read.
  bool (Parser::*read_options)(const Table* options, OperatorOptions* dst);
  std::string (*check)(const Model& model, const Operator& op);
};

// Reads the checked flatbuffer into a Model.
class Parser {
 public:
  // The verifier and the stored views point into bytes, so the caller must keep them alive while
  // the parser is used.
  Parser(std::span<const uint8_t> bytes, Model* model)
      : bytes_(bytes), verifier_(bytes.data(), bytes.size(), VerifierOptions()), model_(model) {}

  // Meant to run once per Parser: codes, buffers and index lists are filled on the assumption that
  // they start empty. After false, error() and message() tell why.
  bool Parse();

  ModelError error() const { return error_; }
  const std::string& message() const { return message_; }

  // These option readers are public because kKindReaders, which lies outside the class, takes
  // their addresses.
  bool ReadConv2dOptions(const Table* options, OperatorOptions* dst);
  bool ReadDepthwiseConv2dOptions(const Table* options, OperatorOptions* dst);
  bool ReadPool2dOptions(const Table* options, OperatorOptions* dst);
  bool ReadActivationOptions(const Table* options, OperatorOptions* dst);
  bool ReadReducerOptions(const Table* options, OperatorOptions* dst);
  bool ReadResizeBilinearOptions(const Table* options, OperatorOptions* dst);

 private:
  struct OperatorCode {
    int32_t builtin = 0;
    // A view into the file's bytes, empty for operators without a custom name.
    std::string_view custom;
  };

  static flatbuffers::Verifier::Options VerifierOptions() {
    flatbuffers::Verifier::Options options;
    // The verifier counts each table it starts and fails past this limit. Accepted lists hold at
    // most kMaxOperators codes, kMaxOperators operators with one options table each, kMaxTensors
    // tensors and kMaxTensors + 1 buffers, plus the root and the subgraph, so a model within the
    // limits stays below it.
    options.max_tables = 4 * (kMaxTensors + kMaxOperators) + 64;
    return options;
  }

  // Returns false so that callers can record the error and leave in a single return statement. A
  // later call replaces the earlier error.
  bool Fail(ModelError error, std::string message) {
    error_ = error;
    message_ = std::move(message);
    return false;
  }
  bool Malformed(const char* what) { return Fail(ModelError::kMalformed, std::string(what)); }

  // Checked access: each returns false when the bytes it would read leave the buffer.
  bool TableAt(const uint8_t* offset_position, const Table** dst);
  // An absent field is not an error here: the helpers for optional fields return true and leave a
  // null pointer, an empty view or the default, and the caller decides whether the field was
  // needed.
  bool SubTable(const Table* table, voffset_t field, const Table** dst);
  template <typename T>
  bool ScalarField(const Table* table, voffset_t field, T default_value, T* dst);
  template <typename T>
  bool VectorField(const Table* table, voffset_t field, const Vec<T>** dst);
  bool StringField(const Table* table, voffset_t field, std::string_view* dst);
  bool TableElement(const Vec<uoffset_t>* vector, uoffset_t i, const Table** dst);

  bool ReadOperatorCodes(const Table* root);
  bool ReadBuffers(const Table* root);
  bool ReadTensors(const Table* subgraph);
  bool ReadTensor(const Table* table, Tensor* dst);
  bool ReadIndexList(const Table* table, voffset_t field, size_t limit, std::vector<int>* dst);
  bool ReadOperators(const Table* subgraph);
  bool ReadOperator(const Table* table);
  bool ReadOperatorOf(const KindReader& kind, const Table* table);
  bool ReadTransposeConvBiasOptions(const Table* table, OperatorOptions* dst);
  bool ReadKernelFields(const Table* options, voffset_t padding, voffset_t stride_w,
                        voffset_t stride_h, OperatorOptions* dst);
  bool ReadDilations(const Table* options, voffset_t dilation_w, voffset_t dilation_h,
                     OperatorOptions* dst);
  bool ReadActivation(const Table* options, voffset_t field, OperatorOptions* dst);

  std::span<const uint8_t> bytes_;
  flatbuffers::Verifier verifier_;
  Model* model_;
  std::vector<OperatorCode> codes_;
  // Indexed by the file's buffer number; a buffer without data keeps an empty view, so the
  // numbering has no gaps.
  std::vector<std::span<const uint8_t>> buffers_;
  std::vector<bool> defined_;  // per tensor: constant, graph input or already computed
  ModelError error_ = ModelError::kOk;
  std::string message_;
};

// Entries must follow the order of OpKind, because OpKindName indexes the table with the enum
// value. The custom entry has no option reader since its options are raw bytes, which
// ReadOperatorOf handles apart.
constexpr KindReader kKindReaders[] = {
    {OpKind::kAdd, "ADD", kBuiltinAdd, kAddOptions, false, 2, &Parser::ReadActivationOptions,
     CheckElementwise},
    {OpKind::kAveragePool2d, "AVERAGE_POOL_2D", kBuiltinAveragePool2d, kPool2dOptions, true, 1,
     &Parser::ReadPool2dOptions, CheckAveragePool2d},
    {OpKind::kConv2d, "CONV_2D", kBuiltinConv2d, kConv2dOptions, true, 3,
     &Parser::ReadConv2dOptions, CheckConvolution},
    {OpKind::kDepthwiseConv2d, "DEPTHWISE_CONV_2D", kBuiltinDepthwiseConv2d,
     kDepthwiseConv2dOptions, true, 3, &Parser::ReadDepthwiseConv2dOptions, CheckConvolution},
    {OpKind::kDequantize, "DEQUANTIZE", kBuiltinDequantize, kNoOptions, false, 1, nullptr,
     CheckDequantize},
    {OpKind::kHardSwish, "HARD_SWISH", kBuiltinHardSwish, kNoOptions, false, 1, nullptr,
     CheckUnary},
    {OpKind::kLogistic, "LOGISTIC", kBuiltinLogistic, kNoOptions, false, 1, nullptr, CheckUnary},
    {OpKind::kMean, "MEAN", kBuiltinMean, kReducerOptions, false, 2, &Parser::ReadReducerOptions,
     CheckMean},
    {OpKind::kMul, "MUL", kBuiltinMul, kMulOptions, false, 2, &Parser::ReadActivationOptions,
     CheckElementwise},
    {OpKind::kRelu, "RELU", kBuiltinRelu, kNoOptions, false, 1, nullptr, CheckUnary},
    {OpKind::kResizeBilinear, "RESIZE_BILINEAR", kBuiltinResizeBilinear, kResizeBilinearOptions,
     false, 2, &Parser::ReadResizeBilinearOptions, CheckResizeBilinear},
    {OpKind::kTransposeConvBias, kTransposeConvBiasName, kBuiltinCustom, kNoOptions, false, 3,
     nullptr, CheckTransposeConvBias},
};

// Evaluated at compile time, so an entry in the wrong place stops the build instead of giving a
// kind another kind's name.
constexpr bool KindReadersInOrder() {
  for (size_t i = 0; i < std::size(kKindReaders); ++i) {
    if (static_cast<size_t>(kKindReaders[i].kind) != i) return false;
  }
  return true;
}
static_assert(KindReadersInOrder(), "kKindReaders is indexed by OpKind");

// A name from the file, fit for a one-line message: at most 64 characters,
// anything but printable ASCII shown as '?'.
std::string PrintableName(std::string_view name) {
  // The view is cut before it is copied, so a very long name from the file costs no more than 64
  // bytes.
  std::string printable(name.substr(0, 64));
  for (char& c : printable) {
    // Covers bytes from 0x80 up whether char is signed or not: signed they are negative and fall
    // under 0x20, unsigned they exceed 0x7e.
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return printable;
}

const KindReader* FindKindReader(int32_t builtin, std::string_view custom) {
  for (const KindReader& reader : kKindReaders) {
    // Custom operators share one code, so the name decides between them; for built-in codes the
    // name is ignored.
    if (reader.builtin_code == builtin && (builtin != kBuiltinCustom || custom == reader.name)) {
      return &reader;
    }
  }
  return nullptr;
}

// Follows the offset stored at offset_position to a table and checks the table's start and its
// vtable. The fields inside remain unchecked until one of the field helpers reads them.
bool Parser::TableAt(const uint8_t* offset_position, const Table** dst) {
  const uoffset_t offset =
      verifier_.VerifyOffset(static_cast<size_t>(offset_position - bytes_.data()));
  // VerifyOffset gives 0 for an offset that is zero or leads outside the buffer, so the addition
  // below happens only for a usable one.
  if (offset == 0) return false;
  // Flatbuffer offsets count from the place where they are stored, not from the start of the file.
  const auto* table = reinterpret_cast<const Table*>(offset_position + offset);
  if (!table->VerifyTableStart(verifier_)) return false;
  // The schema has a fixed depth, so the verifier's depth count is not needed.
  verifier_.EndTable();
  *dst = table;
  return true;
}

bool Parser::SubTable(const Table* table, voffset_t field, const Table** dst) {
  *dst = nullptr;
  const uint8_t* position = table->GetAddressOf(field);
  // Without the field there is no offset to follow, and the null already stored in dst is the
  // answer.
  return position == nullptr || TableAt(position, dst);
}

// Reads a scalar stored inside the table. An absent field passes the verification and yields
// default_value, which is how flatbuffers represent a value equal to the schema's default.
template <typename T>
bool Parser::ScalarField(const Table* table, voffset_t field, T default_value, T* dst) {
  if (!table->VerifyField<T>(verifier_, field, sizeof(T))) return false;
  *dst = table->GetField<T>(field, default_value);
  return true;
}

// Checks the offset first and then the vector's length and extent. An absent field gives null and
// true. For a vector of tables only the offsets are covered, so each element must still go through
// TableElement.
template <typename T>
bool Parser::VectorField(const Table* table, voffset_t field, const Vec<T>** dst) {
  *dst = nullptr;
  if (!table->VerifyOffset(verifier_, field)) return false;
  *dst = table->GetPointer<const Vec<T>*>(field);
  return verifier_.VerifyVector(*dst);
}

bool Parser::StringField(const Table* table, voffset_t field, std::string_view* dst) {
  *dst = {};
  if (!table->VerifyOffset(verifier_, field)) return false;
  const auto* string = table->GetPointer<const flatbuffers::String*>(field);
  if (!verifier_.VerifyString(string)) return false;
  // The view borrows the file's bytes and takes its length from the file; an absent string keeps
  // the empty view set above.
  if (string != nullptr) *dst = {string->c_str(), string->size()};
  return true;
}

bool Parser::TableElement(const Vec<uoffset_t>* vector, uoffset_t i, const Table** dst) {
  // Hands over the address of the i-th offset rather than its value, since TableAt needs the
  // position to resolve it. The caller keeps i below the vector's size.
  return TableAt(vector->Data() + size_t{i} * sizeof(uoffset_t), dst);
}

bool Parser::Parse() {
  // The size is tested first because BufferHasIdentifier reads the header without knowing where
  // the buffer ends.
  if (bytes_.size() < kHeaderBytes ||
      !flatbuffers::BufferHasIdentifier(bytes_.data(), kIdentifier)) {
    return Malformed("not a TFLite model (no TFL3 identifier)");
  }
  const Table* root = nullptr;
  if (!TableAt(bytes_.data(), &root)) return Malformed("bad root table");
  // Must precede the subgraph: tensors refer to buffers by number, and operators refer to operator
  // codes.
  if (!ReadOperatorCodes(root) || !ReadBuffers(root)) return false;

  const Vec<uoffset_t>* subgraphs = nullptr;
  if (!VectorField(root, kModelSubgraphs, &subgraphs)) return Malformed("bad subgraph list");
  if (subgraphs == nullptr || subgraphs->size() != 1) {
    return Fail(ModelError::kUnsupported, "model must have exactly one subgraph");
  }
  const Table* subgraph = nullptr;
  if (!TableElement(subgraphs, 0, &subgraph)) return Malformed("bad subgraph table");
  if (!ReadTensors(subgraph)) return false;
  const size_t tensors = model_->tensors.size();
  // The tensor count is the limit for these indices, so the lists can be read only after the
  // tensors.
  if (!ReadIndexList(subgraph, kSubgraphInputs, tensors, &model_->inputs) ||
      !ReadIndexList(subgraph, kSubgraphOutputs, tensors, &model_->outputs)) {
    return false;
  }
  // Constants and graph inputs have values before anything runs. ReadOperatorOf adds each
  // operator's output, and so uses this list to verify the execution order.
  defined_.resize(tensors);
  for (size_t i = 0; i < tensors; ++i) defined_[i] = model_->tensors[i].is_constant();
  for (int input : model_->inputs) defined_[input] = true;
  return ReadOperators(subgraph);
}

bool Parser::ReadOperatorCodes(const Table* root) {
  const Vec<uoffset_t>* codes = nullptr;
  if (!VectorField(root, kModelOperatorCodes, &codes)) return Malformed("bad operator code list");
  // A missing list leaves codes_ empty, and any operator then fails on its opcode index.
  if (codes == nullptr) return true;
  // The count is limited before the resize, so a huge length in the file can't drive the
  // allocation.
  if (codes->size() > kMaxOperators) return Fail(ModelError::kTooLarge, "too many operator codes");
  codes_.resize(codes->size());
  for (uoffset_t i = 0; i < codes->size(); ++i) {
    const Table* code = nullptr;
    // With both code fields absent the result is 0, which is kBuiltinAdd. A file that sets just
    // the one-byte field to 117 gives max(0, 117) = 117, kBuiltinHardSwish.
    int8_t deprecated = 0;
    if (!TableElement(codes, i, &code) ||
        !ScalarField<int8_t>(code, kCodeDeprecatedBuiltin, 0, &deprecated) ||
        !ScalarField<int32_t>(code, kCodeBuiltin, 0, &codes_[i].builtin) ||
        !StringField(code, kCodeCustom, &codes_[i].custom)) {
      return Malformed("bad operator code");
    }
    // Older writers set only the one-byte code; the effective code is the larger.
    codes_[i].builtin = std::max<int32_t>(codes_[i].builtin, deprecated);
  }
  return true;
}

bool Parser::ReadBuffers(const Table* root) {
  const Vec<uoffset_t>* buffers = nullptr;
  if (!VectorField(root, kModelBuffers, &buffers)) return Malformed("bad buffer list");
  if (buffers == nullptr) return true;
  // One more than the tensor limit, because TFLite files conventionally start with an empty buffer
  // that tensors without constant data share.
  if (buffers->size() > kMaxTensors + 1) return Fail(ModelError::kTooLarge, "too many buffers");
  buffers_.resize(buffers->size());
  for (uoffset_t i = 0; i < buffers->size(); ++i) {
    const Table* buffer = nullptr;
    const Vec<uint8_t>* data = nullptr;
    if (!TableElement(buffers, i, &buffer) || !VectorField(buffer, kBufferData, &data)) {
      return Malformed("bad buffer");
    }
    // Only a view is stored; the constant data itself is not copied here.
    if (data != nullptr) buffers_[i] = {data->data(), data->size()};
  }
  return true;
}

bool Parser::ReadTensors(const Table* subgraph) {
  const Vec<uoffset_t>* tensors = nullptr;
  // Unlike the code and buffer lists, an absent tensor list is refused at once.
  if (!VectorField(subgraph, kSubgraphTensors, &tensors) || tensors == nullptr) {
    return Malformed("bad tensor list");
  }
  if (tensors->size() > kMaxTensors) return Fail(ModelError::kTooLarge, "too many tensors");
  model_->tensors.resize(tensors->size());
  for (uoffset_t i = 0; i < tensors->size(); ++i) {
    const Table* tensor = nullptr;
    if (!TableElement(tensors, i, &tensor)) return Malformed("bad tensor table");
    if (!ReadTensor(tensor, &model_->tensors[i])) {
      // ReadTensor doesn't know its own number, so the position is appended here to the message it
      // left.
      message_ += " (tensor " + std::to_string(i) + ")";
      return false;
    }
  }
  return true;
}

bool Parser::ReadTensor(const Table* table, Tensor* dst) {
  const Vec<int32_t>* shape = nullptr;
  int8_t type = 0;
  uint32_t buffer = 0;
  // Absent fields mean float32 for the type and buffer 0 for the data, the schema's defaults.
  if (!VectorField(table, kTensorShape, &shape) ||
      !ScalarField<int8_t>(table, kTensorType, kTypeFloat32, &type) ||
      !ScalarField<uint32_t>(table, kTensorBuffer, 0, &buffer)) {
    return Malformed("bad tensor fields");
  }
  switch (type) {
    case kTypeFloat32:
      dst->type = TensorType::kFloat32;
      break;
    case kTypeFloat16:
      dst->type = TensorType::kFloat16;
      break;
    case kTypeInt32:
      dst->type = TensorType::kInt32;
      break;
    default:
      return Fail(ModelError::kUnsupported, "tensor type " + std::to_string(type));
  }
  // Without a shape the tensor stays a scalar of one element.
  if (shape != nullptr) {
    if (shape->size() > kMaxRank) return Fail(ModelError::kUnsupported, "tensor rank over 4");
    int64_t count = 1;
    for (int32_t d : *shape) {
      // Positive dimensions are a rule the operator checks build on, for instance when they take a
      // remainder by the channel count.
      if (d <= 0) return Fail(ModelError::kBadGraph, "tensor dimension " + std::to_string(d));
      count *= d;
      // Tested after each factor instead of once at the end, so the product stops growing as soon
      // as it passes the limit.
      if (count > kMaxTensorElements) return Fail(ModelError::kTooLarge, "tensor too large");
      dst->shape.push_back(d);
    }
  }
  if (buffer >= buffers_.size()) {
    return Fail(ModelError::kBadIndex, "buffer index " + std::to_string(buffer));
  }
  dst->data = buffers_[buffer];
  // The match is exact: a float32 constant of shape [2, 3] needs 24 bytes, a float16 one 12. Code
  // that reads constants by element count depends on it.
  if (dst->is_constant() &&
      dst->data.size() != static_cast<size_t>(dst->element_count()) * ElementSize(dst->type)) {
    return Fail(ModelError::kBadBuffer, "constant data size does not match the tensor shape");
  }
  return true;
}

// Appends to dst, which callers pass in empty. An absent list leaves it empty, and operators then
// fail on their operand count.
bool Parser::ReadIndexList(const Table* table, voffset_t field, size_t limit,
                           std::vector<int>* dst) {
  const Vec<int32_t>* list = nullptr;
  if (!VectorField(table, field, &list)) return Malformed("bad index list");
  if (list == nullptr) return true;
  if (list->size() > kMaxOperands) return Fail(ModelError::kTooLarge, "too many operands");
  for (int32_t index : *list) {
    // TFLite writes -1 for an omitted optional operand; that is refused too, so a convolution must
    // name its bias.
    if (index < 0 || static_cast<size_t>(index) >= limit) {
      return Fail(ModelError::kBadIndex, "tensor index " + std::to_string(index));
    }
    dst->push_back(index);
  }
  return true;
}

bool Parser::ReadOperators(const Table* subgraph) {
  const Vec<uoffset_t>* operators = nullptr;
  if (!VectorField(subgraph, kSubgraphOperators, &operators) || operators == nullptr) {
    return Malformed("bad operator list");
  }
  if (operators->size() > kMaxOperators) return Fail(ModelError::kTooLarge, "too many operators");
  model_->operators.reserve(operators->size());
  for (uoffset_t i = 0; i < operators->size(); ++i) {
    const Table* op = nullptr;
    if (!TableElement(operators, i, &op)) return Malformed("bad operator table");
    if (!ReadOperator(op)) {
      // Messages grow on the way out: "no options" becomes "CONV_2D: no options", then gains "
      // (operator 12)" here, and ReadModel puts "model: " in front.
      message_ += " (operator " + std::to_string(i) + ")";
      return false;
    }
  }
  // A graph output must come from an operator. defined_ can't answer this, since it is also true
  // for constants and graph inputs.
  std::vector<bool> written(model_->tensors.size(), false);
  for (const Operator& op : model_->operators) written[op.outputs[0]] = true;
  for (int output : model_->outputs) {
    if (!written[output]) return Fail(ModelError::kBadGraph, "a graph output is never computed");
  }
  return true;
}

bool Parser::ReadOperator(const Table* table) {
  uint32_t opcode_index = 0;
  if (!ScalarField<uint32_t>(table, kOperatorOpcodeIndex, 0, &opcode_index)) {
    return Malformed("bad opcode index");
  }
  if (opcode_index >= codes_.size()) {
    return Fail(ModelError::kBadIndex, "opcode index " + std::to_string(opcode_index));
  }
  // Both code and name are needed for the lookup, as all custom operators carry kBuiltinCustom.
  const OperatorCode& code = codes_[opcode_index];
  const KindReader* reader = FindKindReader(code.builtin, code.custom);
  if (reader == nullptr) {
    return Fail(ModelError::kUnsupported,
                code.builtin == kBuiltinCustom
                    ? "custom operator \"" + PrintableName(code.custom) + "\""
                    : "operator code " + std::to_string(code.builtin));
  }
  if (!ReadOperatorOf(*reader, table)) {
    message_ = std::string(reader->name) + ": " + message_;
    return false;
  }
  return true;
}

bool Parser::ReadOperatorOf(const KindReader& kind, const Table* table) {
  Operator op;
  op.kind = kind.kind;
  const size_t tensors = model_->tensors.size();
  // Both lists are bounded by the tensor count, so the later steps can use the indices without
  // testing them again.
  if (!ReadIndexList(table, kOperatorInputs, tensors, &op.inputs) ||
      !ReadIndexList(table, kOperatorOutputs, tensors, &op.outputs)) {
    return false;
  }
  // Must come before the check below, which reads operands by fixed position, and before the uses
  // of outputs[0].
  if (op.inputs.size() != kind.inputs || op.outputs.size() != 1) {
    return Fail(ModelError::kBadGraph, "wrong number of operands");
  }
  if (op.kind == OpKind::kTransposeConvBias) {
    if (!ReadTransposeConvBiasOptions(table, &op.options)) return false;
  } else if (kind.read_options != nullptr) {
    uint8_t type = kNoOptions;
    const Table* options = nullptr;
    if (!ScalarField<uint8_t>(table, kOperatorOptionsType, kNoOptions, &type) ||
        !SubTable(table, kOperatorOptions, &options)) {
      return Malformed("bad operator options");
    }
    // The tag is compared before the table is read, because another kind's fields in the same
    // slots would be misread as valid values.
    if (type != kNoOptions && type != kind.options_type) {
      return Fail(ModelError::kMalformed, "foreign options");
    }
    if (type == kNoOptions || options == nullptr) {
      // Absent options keep their defaults, which are fine unless a window is needed.
      if (kind.options_required) {
        return Fail(ModelError::kBadGraph, "no options");
      }
    } else if (!(this->*kind.read_options)(options, &op.options)) {
      return false;
    }
  }
  // Runs after the options are known, since window, padding and keep_dims decide the expected
  // output shape.
  const std::string why = kind.check(*model_, op);
  if (!why.empty()) return Fail(ModelError::kBadGraph, why);
  // Inputs are tested before the output is marked, so an operator that reads its own output is
  // refused as well as one placed ahead of its producer.
  for (int input : op.inputs) {
    if (!defined_[input]) {
      return Fail(ModelError::kBadGraph,
                  "reads tensor " + std::to_string(input) + " before it is computed");
    }
  }
  // Constants and graph inputs count as defined, so this also refuses an operator that would
  // overwrite one of them.
  if (defined_[op.outputs[0]]) {
    return Fail(ModelError::kBadGraph,
                "writes tensor " + std::to_string(op.outputs[0]) + " a second time");
  }
  defined_[op.outputs[0]] = true;
  // The last step, so model_->operators holds only operators that passed every test above.
  model_->operators.push_back(std::move(op));
  return true;
}

// Reads the part that convolution and pooling options share; the caller passes the field slots.
bool Parser::ReadKernelFields(const Table* options, voffset_t padding, voffset_t stride_w,
                              voffset_t stride_h, OperatorOptions* dst) {
  int8_t code = 0;
  // An absent stride reads as 0 and fails the range test below, which keeps zero away from the
  // division in WindowedSize.
  if (!ScalarField<int8_t>(options, padding, kPaddingSame, &code) ||
      !ScalarField<int32_t>(options, stride_w, 0, &dst->stride_w) ||
      !ScalarField<int32_t>(options, stride_h, 0, &dst->stride_h)) {
    return Malformed("bad window options");
  }
  if (code != kPaddingSame && code != kPaddingValid) {
    return Fail(ModelError::kUnsupported, "padding code " + std::to_string(code));
  }
  dst->padding = code == kPaddingSame ? Padding::kSame : Padding::kValid;
  if (!InRange(dst->stride_w, kMaxWindow) || !InRange(dst->stride_h, kMaxWindow)) {
    return Fail(ModelError::kBadGraph, "stride out of range");
  }
  return true;
}

bool Parser::ReadDilations(const Table* options, voffset_t dilation_w, voffset_t dilation_h,
                           OperatorOptions* dst) {
  // Absent dilations mean 1, an ordinary dense kernel, whereas an absent stride is an error.
  if (!ScalarField<int32_t>(options, dilation_w, 1, &dst->dilation_w) ||
      !ScalarField<int32_t>(options, dilation_h, 1, &dst->dilation_h)) {
    return Malformed("bad dilation options");
  }
  if (!InRange(dst->dilation_w, kMaxWindow) || !InRange(dst->dilation_h, kMaxWindow)) {
    return Fail(ModelError::kBadGraph, "dilation out of range");
  }
  return true;
}

// The slot differs between option tables, so the caller names it. An absent field means no
// activation, and a code outside the four known ones is refused rather than ignored.
bool Parser::ReadActivation(const Table* options, voffset_t field, OperatorOptions* dst) {
  int8_t code = 0;
  if (!ScalarField<int8_t>(options, field, kActivationNone, &code)) {
    return Malformed("bad activation option");
  }
  switch (code) {
    case kActivationNone:
      dst->activation = Activation::kNone;
      return true;
    case kActivationRelu:
      dst->activation = Activation::kRelu;
      return true;
    case kActivationReluN1To1:
      dst->activation = Activation::kReluN1To1;
      return true;
    case kActivationRelu6:
      dst->activation = Activation::kRelu6;
      return true;
    default:
      return Fail(ModelError::kUnsupported, "fused activation " + std::to_string(code));
  }
}

// table Conv2DOptions
bool Parser::ReadConv2dOptions(const Table* options, OperatorOptions* dst) {
  return ReadKernelFields(options, Field(0), Field(1), Field(2), dst) &&
         ReadActivation(options, Field(3), dst) && ReadDilations(options, Field(4), Field(5), dst);
}

// table DepthwiseConv2DOptions; its depth_multiplier (field 3) follows from the filter shape.
bool Parser::ReadDepthwiseConv2dOptions(const Table* options, OperatorOptions* dst) {
  return ReadKernelFields(options, Field(0), Field(1), Field(2), dst) &&
         ReadActivation(options, Field(4), dst) && ReadDilations(options, Field(5), Field(6), dst);
}

// table Pool2DOptions
bool Parser::ReadPool2dOptions(const Table* options, OperatorOptions* dst) {
  if (!ReadKernelFields(options, Field(0), Field(1), Field(2), dst)) return false;
  // As with the strides, an absent window side reads as 0 and is refused by the range test.
  if (!ScalarField<int32_t>(options, Field(3), 0, &dst->filter_w) ||
      !ScalarField<int32_t>(options, Field(4), 0, &dst->filter_h)) {
    return Malformed("bad pooling window");
  }
  if (!InRange(dst->filter_w, kMaxWindow) || !InRange(dst->filter_h, kMaxWindow)) {
    return Fail(ModelError::kBadGraph, "pooling window out of range");
  }
  return ReadActivation(options, Field(5), dst);
}

// table AddOptions, table MulOptions
bool Parser::ReadActivationOptions(const Table* options, OperatorOptions* dst) {
  // Both tables keep the fused activation in their first field, so one reader serves the two
  // kinds.
  return ReadActivation(options, Field(0), dst);
}

// table ReducerOptions
bool Parser::ReadReducerOptions(const Table* options, OperatorOptions* dst) {
  uint8_t keep_dims = 0;
  if (!ScalarField<uint8_t>(options, Field(0), 0, &keep_dims)) return Malformed("bad keep_dims");
  dst->keep_dims = keep_dims != 0;
  return true;
}

// table ResizeBilinearOptions; fields 0 and 1 are deprecated sizes.
bool Parser::ReadResizeBilinearOptions(const Table* options, OperatorOptions* dst) {
  uint8_t align_corners = 0;
  uint8_t half_pixel_centers = 0;
  if (!ScalarField<uint8_t>(options, Field(2), 0, &align_corners) ||
      !ScalarField<uint8_t>(options, Field(3), 0, &half_pixel_centers)) {
    return Malformed("bad resize options");
  }
  // The two flags are stored as read; how they place the samples is not decided here.
  dst->align_corners = align_corners != 0;
  dst->half_pixel_centers = half_pixel_centers != 0;
  return true;
}

bool Parser::ReadTransposeConvBiasOptions(const Table* table, OperatorOptions* dst) {
  const Vec<uint8_t>* raw = nullptr;
  if (!VectorField(table, kOperatorCustomOptions, &raw)) return Malformed("bad custom options");
  // At least twelve bytes are required, and anything after them is ignored.
  if (raw == nullptr || raw->size() < kTransposeConvBiasOptionBytes) {
    return Fail(ModelError::kBadGraph, "options too short");
  }
  // The order is padding, stride_w, stride_h. Bytes 01 00 00 00, 02 00 00 00, 02 00 00 00 mean
  // SAME padding with stride 2 both ways.
  const int32_t padding = LoadInt32(raw->data());
  dst->stride_w = LoadInt32(raw->data() + 4);
  dst->stride_h = LoadInt32(raw->data() + 8);
  if (padding != kCustomPaddingSame && padding != kCustomPaddingValid) {
    return Fail(ModelError::kUnsupported, "padding code " + std::to_string(padding));
  }
  dst->padding = padding == kCustomPaddingSame ? Padding::kSame : Padding::kValid;
  if (!InRange(dst->stride_w, kMaxWindow) || !InRange(dst->stride_h, kMaxWindow)) {
    return Fail(ModelError::kBadGraph, "stride out of range");
  }
  return true;
}

}  // namespace

// Relies on the order checked by KindReadersInOrder; kind must be a value that has an entry in the
// table.
const char* OpKindName(OpKind kind) { return kKindReaders[static_cast<size_t>(kind)].name; }

// The model is cleared first, and after a failure it may hold the parts read up to the error, so
// its contents count only when kOk is returned. The error text is written only on failure.
ModelError ReadModel(std::span<const uint8_t> bytes, Model* model, std::string* error) {
  *model = Model();
  // Checked before the verifier sees the bytes: it asserts on buffers over 2 GiB.
  if (bytes.size() > kMaxModelBytes) {
    *error = "model: too large";
    return ModelError::kTooLarge;
  }
  Parser parser(bytes, model);
  if (parser.Parse()) return ModelError::kOk;
  *error = "model: " + parser.message();
  return parser.error();
}

}  // namespace orvane::engine
