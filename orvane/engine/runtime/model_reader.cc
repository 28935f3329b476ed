/*
 * Turns the bytes of a TFLite file into a Model: tensors, constant data, graph inputs and outputs,
 * and operators in execution order. ReadModel checks the size and hands the bytes to a GraphWalk,
 * whose state fills up in a fixed order: operator codes and buffers, then tensors, which point
 * into the buffers, then index lists, which are checked against the tensor count, then operators.
 * Each step relies on the ranges the earlier ones checked, so the steps cannot be reordered.
 * Constant data stays a view into the caller's bytes, except for sparse constants, which are
 * expanded into storage the Model holds. The first failure ends the walk, and each level it passes
 * through puts its own context in front of the message.
 */
#include "orvane/engine/runtime/model_reader.h"

#include <algorithm>
#include <limits>

#include "orvane/engine/runtime/flatbuffer_cursor.h"
#include "orvane/engine/runtime/operator_table.h"
#include "orvane/engine/runtime/tflite_schema.h"

namespace orvane::engine {

// An empty shape gives 1, the count of a scalar; [1,224,224,3] gives 150528. The product cannot
// run away for tensors that came through ReadTensor, which bounds it while reading the dimensions.
int64_t Tensor::element_count() const {
  int64_t count = 1;
  for (int d : shape) count *= d;
  return count;
}

// Dimensions are joined without spaces, so {1,8,8} becomes "[1,8,8]" and an empty shape "[]".
std::string ShapeText(const std::vector<int>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// Gives the lower and upper bound an activation clamps to. No activation yields the infinite
// range, so clamping to the result leaves values as they were and callers need no special case.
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

const char* OpKindName(OpKind kind) { return RowOf(kind).name; }

namespace {

using flatbuffers::Table;
using flatbuffers::uoffset_t;
using flatbuffers::voffset_t;
template <typename T>
using Vec = flatbuffers::Vector<T>;

// Bytes per element, used both to place sparse values and to check the length of constant data. A
// new tensor type with another width needs its own case here, or it would be counted as 4 bytes.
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

// A name from the file, fit for a one-line message: at most 64 characters,
// anything but printable ASCII shown as '?'.
std::string PrintableName(std::string_view name) {
  // substr cuts at the end of a shorter name, so no length check is needed.
  std::string printable(name.substr(0, 64));
  for (char& c : printable) {
    // Bytes from 0x80 up are caught whether char is signed or not: as signed they are negative and
    // fall below 0x20, as unsigned they exceed 0x7e.
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return printable;
}

// Walks the model's one graph: operator codes, buffers, tensors, then each
// operator through its row of the operator table, in execution order.
class GraphWalk {
 public:
  GraphWalk(std::span<const uint8_t> bytes, Model* model)
      : cursor_(bytes, 4 * (kMaxTensors + kMaxOperators) + 64), model_(model) {}

  Status Walk();

 private:
  // One entry of the file's operator code list. After ReadOperatorCodes, builtin holds the
  // effective code; custom is a view and owns no characters.
  struct OperatorCode {
    int32_t builtin = 0;
    std::string_view custom;
  };

  static Status Fail(ErrorCode code, std::string message) { return {code, std::move(message)}; }

  Status ReadOperatorCodes(const Table* root);
  Status ReadBuffers(const Table* root);
  Status ReadTensors(const Table* subgraph);
  Status ReadTensor(const Table* table, Tensor* dst);
  Status ReadIndexList(const Table* table, voffset_t field, size_t limit, std::vector<int>* dst);
  Status Densify(const Table* sparsity, Tensor* dst);
  Status ReadSparseIndices(const Table* dim, voffset_t type_field, voffset_t field,
                         std::vector<int>* dst);
  Status ReadOperators(const Table* subgraph);
  Status ReadOperator(const Table* table, uoffset_t index);
  Status ReadOperatorOf(const OperatorRow& row, const Table* table);
  Status ReadOptions(const OperatorRow& row, const Table* table, OperatorOptions* dst);

  FlatbufferCursor cursor_;
  Model* model_;
  std::vector<OperatorCode> codes_;
  // Indexed as in the file. An entry without data stays an empty span, so the numbering has no
  // gaps.
  std::vector<std::span<const uint8_t>> buffers_;
  std::vector<bool> defined_;  // per tensor: constant, graph input or already computed
};

Status GraphWalk::Walk() {
  const std::span<const uint8_t> bytes = cursor_.bytes();
  // The identifier sits at a fixed place after the root offset and BufferHasIdentifier reads it
  // without knowing the buffer's length, so the size test has to come first and short-circuit it.
  if (bytes.size() < tflite::kHeaderBytes ||
      !flatbuffers::BufferHasIdentifier(bytes.data(), tflite::kIdentifier)) {
    return Malformed("not a TFLite model (no TFL3 identifier)");
  }
  const Table* root = nullptr;
  if (!cursor_.TableAt(bytes.data(), &root)) return Malformed("bad root table");
  // Codes and buffers go first because ReadOperator looks up codes_ and ReadTensor looks up
  // buffers_.
  if (Status status = ReadOperatorCodes(root); !status.ok()) return status;
  if (Status status = ReadBuffers(root); !status.ok()) return status;

  const Vec<uoffset_t>* subgraphs = nullptr;
  if (!cursor_.VectorField(root, tflite::kModelSubgraphs, &subgraphs)) {
    return Malformed("bad subgraph list");
  }
  // An absent list and an empty one are the same failure here, and passing this test is what makes
  // element 0 exist below.
  if (subgraphs == nullptr || subgraphs->size() != 1) {
    return Fail(ErrorCode::kUnsupported,
                "model has " + std::to_string(subgraphs == nullptr ? 0 : subgraphs->size()) +
                    " subgraphs: it must have exactly one");
  }
  const Table* subgraph = nullptr;
  if (!cursor_.TableElement(subgraphs, 0, &subgraph)) return Malformed("bad subgraph table");
  if (Status status = ReadTensors(subgraph); !status.ok()) return status;
  // This count is the limit for the index lists that follow. Once they pass, their entries can
  // index tensors and defined_ directly, as the loops below do.
  const size_t tensors = model_->tensors.size();
  if (Status status = ReadIndexList(subgraph, tflite::kSubgraphInputs, tensors, &model_->inputs);
      !status.ok()) {
    return status.Prepend("graph inputs: ");
  }
  if (Status status =
          ReadIndexList(subgraph, tflite::kSubgraphOutputs, tensors, &model_->outputs);
      !status.ok()) {
    return status.Prepend("graph outputs: ");
  }
  // Seeds the order check in ReadOperatorOf. Since constants and graph inputs start out defined,
  // an operator that writes to one is refused just like a second write.
  defined_.resize(tensors);
  for (size_t i = 0; i < tensors; ++i) defined_[i] = model_->tensors[i].is_constant();
  for (int input : model_->inputs) defined_[input] = true;
  return ReadOperators(subgraph);
}

Status GraphWalk::ReadOperatorCodes(const Table* root) {
  const Vec<uoffset_t>* codes = nullptr;
  if (!cursor_.VectorField(root, tflite::kModelOperatorCodes, &codes)) {
    return Malformed("bad operator code list");
  }
  // An absent list is not an error by itself: codes_ stays empty, and the first operator then
  // fails its opcode index check.
  if (codes == nullptr) return {};
  if (codes->size() > kMaxOperators) {
    return Fail(ErrorCode::kTooLarge, std::to_string(codes->size()) + " operator codes, over " +
                                          std::to_string(kMaxOperators));
  }
  // Sized up front because the fields are read straight into codes_[i].
  codes_.resize(codes->size());
  for (uoffset_t i = 0; i < codes->size(); ++i) {
    const Table* code = nullptr;
    // A file with only the one-byte code 3 reads 0 for the wide field and ends up with 3. A code
    // too big for a byte, such as 150, comes with a smaller placeholder here, so the larger value
    // wins again.
    int8_t deprecated = 0;
    if (!cursor_.TableElement(codes, i, &code) ||
        !cursor_.ScalarField<int8_t>(code, tflite::kCodeDeprecatedBuiltin, 0, &deprecated) ||
        !cursor_.ScalarField<int32_t>(code, tflite::kCodeBuiltin, 0, &codes_[i].builtin) ||
        !cursor_.StringField(code, tflite::kCodeCustom, &codes_[i].custom)) {
      return Malformed("bad operator code");
    }
    // Older writers set only the one-byte code; the effective code is the larger.
    codes_[i].builtin = std::max<int32_t>(codes_[i].builtin, deprecated);
  }
  return {};
}

Status GraphWalk::ReadBuffers(const Table* root) {
  const Vec<uoffset_t>* buffers = nullptr;
  if (!cursor_.VectorField(root, tflite::kModelBuffers, &buffers)) {
    return Malformed("bad buffer list");
  }
  if (buffers == nullptr) return {};
  // One more than the tensor limit, because by TFLite convention buffer 0 is an empty one shared
  // by tensors that have no constant data.
  if (buffers->size() > kMaxTensors + 1) {
    return Fail(ErrorCode::kTooLarge, std::to_string(buffers->size()) + " buffers, over " +
                                          std::to_string(kMaxTensors + 1));
  }
  buffers_.resize(buffers->size());
  for (uoffset_t i = 0; i < buffers->size(); ++i) {
    const Table* buffer = nullptr;
    const Vec<uint8_t>* data = nullptr;
    if (!cursor_.TableElement(buffers, i, &buffer) ||
        !cursor_.VectorField(buffer, tflite::kBufferData, &data)) {
      return Malformed("bad buffer");
    }
    if (data != nullptr) buffers_[i] = {data->data(), data->size()};
  }
  return {};
}

Status GraphWalk::ReadTensors(const Table* subgraph) {
  const Vec<uoffset_t>* tensors = nullptr;
  // Unlike operator codes and buffers, the tensor list must be present.
  if (!cursor_.VectorField(subgraph, tflite::kSubgraphTensors, &tensors) || tensors == nullptr) {
    return Malformed("bad tensor list");
  }
  if (tensors->size() > kMaxTensors) {
    return Fail(ErrorCode::kTooLarge, std::to_string(tensors->size()) + " tensors, over " +
                                          std::to_string(kMaxTensors));
  }
  // Positions match the file's, which graph inputs, graph outputs and operator operands rely on
  // when they name a tensor by index.
  model_->tensors.resize(tensors->size());
  for (uoffset_t i = 0; i < tensors->size(); ++i) {
    const Table* tensor = nullptr;
    if (!cursor_.TableElement(tensors, i, &tensor)) {
      return Malformed("bad tensor table").Prepend("tensor " + std::to_string(i) + ": ");
    }
    if (Status status = ReadTensor(tensor, &model_->tensors[i]); !status.ok()) {
      return status.Prepend("tensor " + std::to_string(i) + ": ");
    }
  }
  return {};
}

Status GraphWalk::ReadTensor(const Table* table, Tensor* dst) {
  const Vec<int32_t>* shape = nullptr;
  // FlatBuffers writers leave out fields that equal their default, so the default passed to each
  // read is part of the format: an absent type means float32 and an absent buffer index means 0.
  int8_t type = 0;
  uint32_t buffer = 0;
  const Table* sparsity = nullptr;
  if (!cursor_.VectorField(table, tflite::kTensorShape, &shape) ||
      !cursor_.ScalarField<int8_t>(table, tflite::kTensorType, tflite::kTypeFloat32, &type) ||
      !cursor_.ScalarField<uint32_t>(table, tflite::kTensorBuffer, 0, &buffer) ||
      !cursor_.StringField(table, tflite::kTensorName, &dst->name) ||
      !cursor_.SubTable(table, tflite::kTensorSparsity, &sparsity)) {
    return Malformed("bad tensor fields");
  }
  switch (type) {
    case tflite::kTypeFloat32:
      dst->type = TensorType::kFloat32;
      break;
    case tflite::kTypeFloat16:
      dst->type = TensorType::kFloat16;
      break;
    case tflite::kTypeInt32:
      dst->type = TensorType::kInt32;
      break;
    default:
      return Fail(ErrorCode::kUnsupported, "tensor type code " + std::to_string(type) +
                                              " is not float32, float16 or int32");
  }

  // Without a shape field the tensor keeps an empty shape and counts as a scalar of one element.
  if (shape != nullptr) {
    if (shape->size() > kMaxRank) {
      return Fail(ErrorCode::kUnsupported,
                  "tensor rank " + std::to_string(shape->size()) + " is over " +
                      std::to_string(kMaxRank));
    }
    // Tested after each factor, so the running product goes at most one dimension past the limit
    // before the loop stops. That is why the message says "at least": the remaining dimensions
    // have not been multiplied in.
    int64_t count = 1;
    for (int32_t d : *shape) {
      // Refusing zero as well as negative sizes keeps element_count positive and lets Densify
      // divide by the innermost dimension.
      if (d <= 0) {
        return Fail(ErrorCode::kBadGraph,
                    "tensor dimension " + std::to_string(d) + " is not positive");
      }
      count *= d;
      if (count > kMaxTensorElements) {
        return Fail(ErrorCode::kTooLarge, "tensor of at least " + std::to_string(count) +
                                              " elements, over " +
                                              std::to_string(kMaxTensorElements));
      }
      dst->shape.push_back(d);
    }
  }
  // Index 0 gets no exception, so a file with no buffers at all fails at its first tensor.
  if (buffer >= buffers_.size()) {
    return Fail(ErrorCode::kBadIndex, "buffer index " + std::to_string(buffer) +
                                          " is outside the " + std::to_string(buffers_.size()) +
                                          " buffers");
  }
  dst->data = buffers_[buffer];
  // Expansion has to come before the size check below: until then data holds just the stored
  // values, which may be fewer than the shape calls for.
  if (sparsity != nullptr) {
    if (Status status = Densify(sparsity, dst); !status.ok()) return status;
  }
  // Tensors without constant data have nothing to compare. For a constant the match must be exact:
  // float16 of shape [2,3] needs 6 * 2 = 12 bytes.
  if (dst->is_constant() &&
      dst->data.size() != static_cast<size_t>(dst->element_count()) * ElementSize(dst->type)) {
    return Fail(ErrorCode::kBadBuffer, "constant data of " + std::to_string(dst->data.size()) +
                                            " bytes does not match the tensor shape");
  }
  return {};
}

// One of SparseIndexVector's three integer vectors, as ints.
Status GraphWalk::ReadSparseIndices(const Table* dim, voffset_t type_field, voffset_t field,
                                  std::vector<int>* dst) {
  uint8_t type = 0;
  const Table* holder = nullptr;
  if (!cursor_.ScalarField<uint8_t>(dim, type_field, 0, &type) ||
      !cursor_.SubTable(dim, field, &holder)) {
    return Malformed("bad sparse index vector");
  }
  if (holder == nullptr) return Fail(ErrorCode::kBadGraph, "sparse dimension without indices");
  // Generic because the three vectors differ in element type. Both unsigned types fit in int, so
  // 65535 stays positive. Null means the values field is absent; a vector of length zero is
  // accepted, as a constant with no stored values needs one for its indices.
  const auto copy = [&](const auto* values) -> Status {
    if (values == nullptr) return Fail(ErrorCode::kBadGraph, "sparse index vector is empty");
    dst->assign(values->begin(), values->end());
    return {};
  };
  switch (type) {
    case tflite::kInt32Vector: {
      const Vec<int32_t>* values = nullptr;
      // Leaves the switch for the shared failure at the end of the function, as the other two
      // cases do.
      if (!cursor_.VectorField(holder, tflite::kIndexVectorValues, &values)) break;
      return copy(values);
    }
    case tflite::kUint16Vector: {
      const Vec<uint16_t>* values = nullptr;
      if (!cursor_.VectorField(holder, tflite::kIndexVectorValues, &values)) break;
      return copy(values);
    }
    case tflite::kUint8Vector: {
      const Vec<uint8_t>* values = nullptr;
      if (!cursor_.VectorField(holder, tflite::kIndexVectorValues, &values)) break;
      return copy(values);
    }
    default:
      return Fail(ErrorCode::kUnsupported, "sparse index vector type " + std::to_string(type));
  }
  return Malformed("bad sparse index values");
}

// Makes a sparse constant dense: every dimension dense but the innermost,
// which is compressed (CSR) with one segment per outer position; traversal
// in order and no blocks. Zeros fill the positions the indices leave out.
Status GraphWalk::Densify(const Table* sparsity, Tensor* dst) {
  const Vec<int32_t>* order = nullptr;
  const Vec<int32_t>* block_map = nullptr;
  const Vec<uoffset_t>* dims = nullptr;
  if (!cursor_.VectorField(sparsity, tflite::kSparsityTraversalOrder, &order) ||
      !cursor_.VectorField(sparsity, tflite::kSparsityBlockMap, &block_map) ||
      !cursor_.VectorField(sparsity, tflite::kSparsityDimMetadata, &dims)) {
    return Malformed("bad sparsity parameters");
  }
  const size_t rank = dst->shape.size();
  // Rank 0 has no innermost dimension to compress, and refusing it here also keeps shape[rank - 1]
  // valid below. A block map that is present but empty counts as no blocks.
  if (rank == 0 || dims == nullptr || dims->size() != rank ||
      (block_map != nullptr && block_map->size() != 0) ||
      (order != nullptr && order->size() != rank)) {
    return Fail(ErrorCode::kUnsupported,
                "sparsity of " + std::to_string(dims == nullptr ? 0 : dims->size()) +
                    " dimensions, or with blocks, for a tensor of rank " + std::to_string(rank) +
                    ": it must have one dimension per tensor dimension and no blocks");
  }
  // An absent traversal order is taken as in order; one that is present must read 0, 1, 2 and so
  // on.
  for (size_t d = 0; order != nullptr && d < rank; ++d) {
    if (order->Get(static_cast<uoffset_t>(d)) != static_cast<int32_t>(d)) {
      return Fail(ErrorCode::kUnsupported, "sparse traversal out of order");
    }
  }
  std::vector<int> segments;
  std::vector<int> indices;
  for (uoffset_t d = 0; d < rank; ++d) {
    const Table* dim = nullptr;
    int8_t format = 0;
    int32_t dense_size = 0;
    if (!cursor_.TableElement(dims, d, &dim) ||
        !cursor_.ScalarField<int8_t>(dim, tflite::kDimFormat, 0, &format) ||
        !cursor_.ScalarField<int32_t>(dim, tflite::kDimDenseSize, 0, &dense_size)) {
      return Malformed("bad sparse dimension");
    }
    const bool innermost = d + 1 == rank;
    // The outer sizes must equal the tensor's own, because rows are later counted from the shape
    // and not from this metadata.
    if (!innermost && (format != tflite::kDimensionDense || dense_size != dst->shape[d])) {
      return Fail(ErrorCode::kUnsupported,
                  "sparse dimension " + std::to_string(d) + " of format " +
                      std::to_string(format) + " and size " + std::to_string(dense_size) +
                      " is not dense over the tensor's " + std::to_string(dst->shape[d]));
    }
    if (innermost) {
      if (format != tflite::kDimensionSparseCsr) {
        return Fail(ErrorCode::kUnsupported, "innermost dimension of format " +
                                                 std::to_string(format) +
                                                 " is not compressed (CSR)");
      }
      Status status =
          ReadSparseIndices(dim, tflite::kDimSegmentsType, tflite::kDimSegments, &segments);
      if (status.ok()) {
        status = ReadSparseIndices(dim, tflite::kDimIndicesType, tflite::kDimIndices, &indices);
      }
      if (!status.ok()) return status;
    }
  }
  // For shape [2,3,4], inner is 4 and outer is 24 / 4 = 6, so 7 segment bounds are expected. The
  // division is exact because inner is one of the factors.
  const int inner = dst->shape[rank - 1];
  const auto outer = static_cast<size_t>(dst->element_count() / inner);
  const size_t element = ElementSize(dst->type);
  // The size test comes first so that segments[0] and back() exist: outer is at least 1, so at
  // least two bounds are needed. A negative last bound turns into a huge size_t and fails the
  // comparison with the index count.
  if (segments.size() != outer + 1 || segments[0] != 0 ||
      static_cast<size_t>(segments.back()) != indices.size() ||
      indices.size() * element != dst->data.size()) {
    return Fail(ErrorCode::kBadBuffer,
                std::to_string(segments.size()) + " sparse segment bounds and " +
                    std::to_string(indices.size()) + " indices for " +
                    std::to_string(dst->data.size()) + " value bytes: they must be " +
                    std::to_string(outer + 1) + " bounds from 0 to one per index");
  }
  // With the first bound 0 and the last equal to the index count, bounds that do not decrease all
  // lie in between. This is what keeps k inside indices and the value bytes in the copy loop, so
  // the whole list is checked before copying starts.
  for (size_t row = 0; row < outer; ++row) {
    if (segments[row + 1] < segments[row]) {
      return Fail(ErrorCode::kBadBuffer, "sparse segments go backwards at row " +
                                             std::to_string(row) + ", from " +
                                             std::to_string(segments[row]) + " to " +
                                             std::to_string(segments[row + 1]));
    }
  }
  // All-zero bytes are the value zero in float32, float16 and int32 alike, so one fill serves each
  // type.
  std::vector<uint8_t> dense(static_cast<size_t>(dst->element_count()) * element, 0);
  for (size_t row = 0; row < outer; ++row) {
    // For shape [2,4] with segments 0,2,3 and indices 1,3,0, values a,b,c become row 0 = 0,a,0,b
    // and row 1 = c,0,0,0. A row with two equal bounds stays zero, and if a column repeats within
    // a row the later value wins.
    for (int k = segments[row]; k < segments[row + 1]; ++k) {
      const int column = indices[static_cast<size_t>(k)];
      if (column < 0 || column >= inner) {
        return Fail(ErrorCode::kBadIndex, "sparse index " + std::to_string(column) +
                                              " is outside the innermost dimension of " +
                                              std::to_string(inner));
      }
      // Offsets are in bytes. With inner 4 and float32, row 1 and column 2 land at (1 * 4 + 2) * 4
      // = 24, while the source is simply the k-th stored value.
      std::copy_n(dst->data.data() + static_cast<size_t>(k) * element, element,
                  dense.data() + (row * static_cast<size_t>(inner) + static_cast<size_t>(column)) *
                                     element);
    }
  }
  // The view is taken after the move, from the vector the model keeps, because dense itself ends
  // with this function. Later growth of computed moves the inner vectors but not their heap
  // blocks, so earlier views hold.
  model_->computed.push_back(std::move(dense));
  dst->data = model_->computed.back();
  return {};
}

Status GraphWalk::ReadIndexList(const Table* table, voffset_t field, size_t limit,
                              std::vector<int>* dst) {
  const Vec<int32_t>* list = nullptr;
  if (!cursor_.VectorField(table, field, &list)) return Malformed("bad index list");
  // An absent list leaves dst as it is and succeeds; whether an empty list is acceptable is up to
  // the caller. Entries are appended, so callers pass an empty vector.
  if (list == nullptr) return {};
  if (list->size() > kMaxOperands) {
    return Fail(ErrorCode::kTooLarge, std::to_string(list->size()) + " operands, over " +
                                           std::to_string(kMaxOperands));
  }
  for (int32_t index : *list) {
    // The sign is tested before the cast, which would turn -1 into a huge number. TFLite marks an
    // omitted optional operand with -1, so such operands are refused here.
    if (index < 0 || static_cast<size_t>(index) >= limit) {
      return Fail(ErrorCode::kBadIndex, "tensor index " + std::to_string(index) +
                                            " is outside the " + std::to_string(limit) +
                                            " tensors");
    }
    dst->push_back(index);
  }
  return {};
}

Status GraphWalk::ReadOperators(const Table* subgraph) {
  const Vec<uoffset_t>* operators = nullptr;
  if (!cursor_.VectorField(subgraph, tflite::kSubgraphOperators, &operators) ||
      operators == nullptr) {
    return Malformed("bad operator list");
  }
  if (operators->size() > kMaxOperators) {
    return Fail(ErrorCode::kTooLarge, std::to_string(operators->size()) + " operators, over " +
                                          std::to_string(kMaxOperators));
  }
  // An upper bound: ReadOperatorOf does not append kDensify operators, so the model's list can be
  // shorter than the file's, and the index in a message counts the file's operators.
  model_->operators.reserve(operators->size());
  for (uoffset_t i = 0; i < operators->size(); ++i) {
    const Table* op = nullptr;
    if (!cursor_.TableElement(operators, i, &op)) {
      return Malformed("bad operator table").Prepend("operator " + std::to_string(i) + ": ");
    }
    if (Status status = ReadOperator(op, i); !status.ok()) return status;
  }
  // Kept apart from defined_, which also counts graph inputs. An output that is merely a graph
  // input passed through is not marked here and so is refused.
  std::vector<bool> written(model_->tensors.size(), false);
  for (const Operator& op : model_->operators) written[op.outputs[0]] = true;
  // Besides plain constants this covers the outputs of kDensify operators, which carry a
  // constant's data but appear in no operator of the list.
  for (size_t i = 0; i < written.size(); ++i) {
    if (model_->tensors[i].is_constant()) written[i] = true;
  }
  for (int output : model_->outputs) {
    if (!written[output]) {
      return Fail(ErrorCode::kBadGraph,
                  "graph output tensor " + std::to_string(output) + " is never computed");
    }
  }
  return {};
}

// A failure names the operator by its index and, once known, its kind.
Status GraphWalk::ReadOperator(const Table* table, uoffset_t index) {
  const std::string where = "operator " + std::to_string(index);
  uint32_t opcode_index = 0;
  if (!cursor_.ScalarField<uint32_t>(table, tflite::kOperatorOpcodeIndex, 0, &opcode_index)) {
    return Malformed("bad opcode index").Prepend(where + ": ");
  }
  if (opcode_index >= codes_.size()) {
    return Fail(ErrorCode::kBadIndex, where + ": opcode index " + std::to_string(opcode_index) +
                                          " is outside the " + std::to_string(codes_.size()) +
                                          " operator codes");
  }
  const OperatorCode& code = codes_[opcode_index];
  // The lookup takes both the number and the name, since custom operators share one builtin code
  // and differ by name.
  const OperatorRow* row = FindOperatorRow(code.builtin, code.custom);
  if (row == nullptr) {
    return Fail(ErrorCode::kUnsupported,
                where + ": " +
                    (code.builtin == tflite::kBuiltinCustom
                         ? "custom operator \"" + PrintableName(code.custom) + "\""
                         : "operator code " + std::to_string(code.builtin)) +
                    " is not one this engine runs");
  }
  // Runs on success too, so Prepend must leave an ok status ok. With the prefixes added around it,
  // a failure reads like "model: NAME (operator 3): inputs: tensor index 9 is outside the 5
  // tensors", NAME being the row's name.
  return ReadOperatorOf(*row, table).Prepend(std::string(row->name) + " (" + where + "): ");
}

Status GraphWalk::ReadOptions(const OperatorRow& row, const Table* table, OperatorOptions* dst) {
  // A row with a custom reader gets the raw option bytes, and an empty span if the file has none,
  // so that reader decides what absence means.
  if (row.options.read_custom != nullptr) {
    const Vec<uint8_t>* raw = nullptr;
    if (!cursor_.VectorField(table, tflite::kOperatorCustomOptions, &raw)) {
      return Malformed("bad custom options");
    }
    const std::span<const uint8_t> bytes =
        raw != nullptr ? std::span<const uint8_t>(raw->data(), raw->size())
                       : std::span<const uint8_t>();
    return row.options.read_custom(bytes, dst);
  }
  // A kind without an options reader ignores whatever options the file carries.
  if (row.options.read == nullptr) return {};
  uint8_t type = tflite::kNoOptions;
  const Table* options = nullptr;
  if (!cursor_.ScalarField<uint8_t>(table, tflite::kOperatorOptionsType, tflite::kNoOptions,
                                    &type) ||
      !cursor_.SubTable(table, tflite::kOperatorOptions, &options)) {
    return Malformed("bad operator options");
  }
  // The options are a union whose type field says which table it holds. Reading another kind's
  // table with this row's reader would take unrelated fields for its own, so a mismatch stops
  // here.
  if (type != tflite::kNoOptions && type != row.options.type) {
    return Fail(ErrorCode::kMalformed, "foreign options type " + std::to_string(type) +
                                            ", expected " + std::to_string(row.options.type));
  }
  // A matching type with no table behind it is treated the same as no options.
  if (type == tflite::kNoOptions || options == nullptr) {
    // Absent options keep their defaults, which are fine unless a window is needed.
    if (!row.options.required) return {};
    return Fail(ErrorCode::kBadGraph, "no options table: this kind needs one for its window");
  }
  return row.options.read(cursor_, options, dst);
}

Status GraphWalk::ReadOperatorOf(const OperatorRow& row, const Table* table) {
  Operator op;
  op.kind = row.kind;
  const size_t tensors = model_->tensors.size();
  if (Status status = ReadIndexList(table, tflite::kOperatorInputs, tensors, &op.inputs);
      !status.ok()) {
    return status.Prepend("inputs: ");
  }
  if (Status status = ReadIndexList(table, tflite::kOperatorOutputs, tensors, &op.outputs);
      !status.ok()) {
    return status.Prepend("outputs: ");
  }
  // A row with inputs 0 takes any number of inputs from one up; other rows need the exact count.
  // The single output is what lets later code use outputs[0] without a check.
  const bool inputs_ok = row.inputs == 0 ? !op.inputs.empty() : op.inputs.size() == row.inputs;
  if (!inputs_ok || op.outputs.size() != 1) {
    return Fail(ErrorCode::kBadGraph,
                std::to_string(op.inputs.size()) + " inputs and " +
                    std::to_string(op.outputs.size()) + " outputs, expected " +
                    (row.inputs == 0 ? std::string("some") : std::to_string(row.inputs)) +
                    " and 1");
  }
  // Options are read before row.check, which receives the whole operator. By then the operand
  // counts are right and the indices are in range.
  if (Status status = ReadOptions(row, table, &op.options); !status.ok()) return status;
  if (Status status = row.check(*model_, op); !status.ok()) return status;
  // Operators must be listed in execution order: an input has to be a constant, a graph input or
  // the output of an earlier operator.
  for (int input : op.inputs) {
    if (!defined_[input]) {
      return Fail(ErrorCode::kBadGraph,
                  "reads tensor " + std::to_string(input) + " before it is computed");
    }
  }
  // Together with the loop above this also rules out an operator writing to its own input: if that
  // tensor is defined it fails here, and if not it failed there.
  if (defined_[op.outputs[0]]) {
    return Fail(ErrorCode::kBadGraph,
                "writes tensor " + std::to_string(op.outputs[0]) + " a second time");
  }
  // Set only after both checks, so an operator cannot count its own output as an input already
  // computed.
  defined_[op.outputs[0]] = true;
  if (op.kind == OpKind::kDensify) {
    // A copy of a constant, which the reader made dense: the output is that
    // constant, and nothing runs.
    model_->tensors[op.outputs[0]].data = model_->tensors[op.inputs[0]].data;
    return {};
  }
  model_->operators.push_back(std::move(op));
  return {};
}

}  // namespace

// Whatever *model held is dropped first. After a failure it may be partly filled, so use it only
// when the status is ok. The bytes must outlive the model, whose dense constants point into them.
Status ReadModel(std::span<const uint8_t> bytes, Model* model) {
  *model = Model();
  // Checked before the verifier sees the bytes: it asserts on buffers over 2 GiB.
  if (bytes.size() > kMaxModelBytes) {
    return {ErrorCode::kTooLarge, "model: " + std::to_string(bytes.size()) + " bytes, over " +
                                      std::to_string(kMaxModelBytes)};
  }
  GraphWalk walk(bytes, model);
  return walk.Walk().Prepend("model: ");
}

}  // namespace orvane::engine
