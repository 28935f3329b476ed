#pragma once

// Reads a TFLite flatbuffer into a plain description of its one graph. The
// reader is in parts: the schema's slots and enums (tflite_schema.h), checked
// flatbuffer access (flatbuffer_cursor.h), one row per operator kind
// (operator_kinds.h, made a table in operator_table.h) and the walk over the
// graph (model_reader.cc). It is a pure function over the byte span: every
// offset, length, index and data range is checked against the bytes before
// use, and the graph it returns is consistent (operands defined before use,
// shapes and types that agree with each operator), so an interpreter may run
// it without further checks. Constant tensor data stays in the caller's bytes.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/engine/runtime/operator_kinds.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

// Limits that bound the work and memory a model may ask for.
inline constexpr size_t kMaxModelBytes = size_t{64} << 20;
inline constexpr size_t kMaxTensors = 4096;
inline constexpr size_t kMaxOperators = 4096;
inline constexpr size_t kMaxOperands = 8;  // inputs or outputs of one operator
inline constexpr size_t kMaxRank = 4;
inline constexpr int64_t kMaxTensorElements = int64_t{1} << 24;
inline constexpr int kMaxWindow = 4096;  // pooling windows, strides and dilations


enum class TensorType : uint8_t { kFloat32, kFloat16, kInt32 };

struct Tensor {
  std::vector<int> shape;
  TensorType type = TensorType::kFloat32;
  std::span<const uint8_t> data;  // constant contents, little-endian; empty otherwise
  std::string_view name;          // as the file spells it, unchecked; may be empty

  int64_t element_count() const;
  bool is_constant() const { return !data.empty(); }
};

// A shape as messages write it, e.g. "[1,256,256,3]".
std::string ShapeText(const std::vector<int>& shape);

// The operators we read, one per TFLite builtin or custom operator: the rows
// of operator_kinds.h, in their order.
enum class OpKind : uint8_t {
#define ORVANE_OP_KIND(kind, ...) kind,
  ORVANE_OPERATOR_KINDS(ORVANE_OP_KIND)
#undef ORVANE_OP_KIND
};

// The operator's name as the model spells it, for messages.
const char* OpKindName(OpKind kind);

enum class Padding : uint8_t { kSame, kValid };

// A fused activation: a clamp of the operator's result.
enum class Activation : uint8_t { kNone, kRelu, kReluN1To1, kRelu6 };

struct ActivationRange {
  float min;
  float max;
};
ActivationRange RangeOf(Activation activation);

// Options of every kind in one record; a kind reads only the fields it has.
struct OperatorOptions {
  Padding padding = Padding::kValid;
  int stride_w = 1;
  int stride_h = 1;
  int dilation_w = 1;
  int dilation_h = 1;
  int filter_w = 1;  // pooling window
  int filter_h = 1;
  Activation activation = Activation::kNone;
  bool keep_dims = false;
  int axis = 0;        // concatenation; a negative axis counts from the last
  int block_size = 1;  // depth to space
  bool align_corners = false;
  bool half_pixel_centers = false;
};

struct Operator {
  OpKind kind = OpKind::kAdd;
  std::vector<int> inputs;
  std::vector<int> outputs;
  OperatorOptions options;
};

struct Model {
  std::vector<Tensor> tensors;
  // Contents of constants the reader computed: sparse tensors made dense,
  // weights made float and transposed.
  std::vector<std::vector<uint8_t>> computed;
  // Tensor names the reader spelled out itself (a deque: its strings never move).
  std::deque<std::string> names;
  std::vector<Operator> operators;  // in execution order
  std::vector<int> inputs;
  std::vector<int> outputs;
};

// Sparse constants (one sparse innermost dimension in CSR form, the others
// dense, no blocks) are made dense at load time, and DENSIFY operators over
// them are folded away. Reads `bytes` into *model. A failure's message starts
// "model: " and names the tensor or operator (index and kind), the offending
// value and the rule it broke; *model is then unspecified. `bytes` must
// outlive *model.
Status ReadModel(std::span<const uint8_t> bytes, Model* model);

}  // namespace orvane::engine
