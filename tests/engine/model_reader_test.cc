/*
 * Exercises ReadModel and Network::Create on the embedded models, damaged one place at a time, and
 * checks which error code and message come back. ModelMap walks an intact model and turns its
 * tables and vectors into byte positions; a row of kCorruptions uses these to overwrite a second
 * copy of the same bytes, so every position stays valid while the damage is done. DamagedModel
 * runs each row through the reader and then the network, and RefusalMessage looks some rows up
 * again by name to check their wording. The last two tests need no map: they shorten the selfie
 * model and flip its bytes one by one.
 */
#include "orvane/engine/runtime/model_reader.h"

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "orvane/engine/models/embedded_models.h"
#include "orvane/engine/runtime/network.h"

namespace orvane::engine {

// GoogleTest finds PrintTo through the namespace of its argument, so this stands in the engine's
// namespace and not in the anonymous one below; a failed comparison then shows the code's name.
void PrintTo(ErrorCode error, std::ostream* os) { *os << ErrorCodeName(error); }

namespace test {
namespace {

using flatbuffers::Table;
using flatbuffers::uoffset_t;
using flatbuffers::voffset_t;
using TableVector = flatbuffers::Vector<flatbuffers::Offset<Table>>;
using IntVector = flatbuffers::Vector<int32_t>;

// Offset of a field's slot in a flatbuffers vtable. Two 16-bit sizes come first, then one 16-bit
// slot per field: field 0 is at 4, field 3 at 4 + 2 * 3 = 10.
constexpr voffset_t Field(int id) { return static_cast<voffset_t>(4 + 2 * id); }

// Operator numbers as the model file stores them, matched against CodeOf. They belong to the file
// format, so they are spelled out here and not taken from the reader under test.
constexpr int32_t kAveragePool2dCode = 1;
constexpr int32_t kConv2dCode = 3;
constexpr int32_t kMaxPool2dCode = 17;
constexpr int32_t kReluCode = 19;
constexpr int32_t kReshapeCode = 22;
constexpr int32_t kResizeBilinearCode = 23;
constexpr int32_t kPadCode = 34;

// Byte positions of the structures the corruptions below aim at, found by
// walking the intact model with flatbuffers' own (unchecked) accessors.
class ModelMap {
 public:
  // Keeps pointers into `bytes`, which must outlive the map and not be resized. The accessors
  // check nothing, so only an intact model may be passed. The subgraph has to be set first, since
  // FirstOperator searches its operators; an operator kind the model lacks leaves its pointer
  // null.
  explicit ModelMap(const std::vector<uint8_t>& bytes)
      : base_(bytes.data()), root_(flatbuffers::GetRoot<Table>(bytes.data())) {
    // Field numbers used throughout: in the root, 1 is the operator codes, 2 the subgraphs and 4
    // the buffers; in a subgraph, 0 is the tensors and 3 the operators. Only the first subgraph is
    // mapped.
    subgraph_ = Tables(root_, 2)->Get(0);
    conv_ = FirstOperator(kConv2dCode);
    relu_ = FirstOperator(kReluCode);
    pool_ = FirstOperator(kAveragePool2dCode);
    resize_ = FirstOperator(kResizeBilinearCode);
    for (uoffset_t i = 0; i < Tables(root_, 1)->size(); ++i) {
      const Table* code = Tables(root_, 1)->Get(i);
      // Only a custom operator's code carries a name in field 1. With several of them the last one
      // would be kept.
      if (code->GetPointer<const flatbuffers::String*>(Field(1)) != nullptr) custom_code_ = code;
    }
    for (uoffset_t i = 0; i < Tables(subgraph_, 0)->size(); ++i) {
      const Table* tensor = Tables(subgraph_, 0)->Get(i);
      // Type code 1 is a 16-bit float. The type field is left out of the file when it is 0, hence
      // the default; the null check keeps the first match.
      if (tensor->GetField<int8_t>(Field(1), 0) == 1 && half_tensor_ == nullptr) {
        half_tensor_ = tensor;
      }
    }
    // Field 2 of a tensor is its index in the root's buffer list. Each model mapped here needs at
    // least one 16-bit float tensor, because half_tensor_ is followed without a check.
    half_buffer_ = Tables(root_, 4)->Get(half_tensor_->GetField<uint32_t>(Field(2), 0));
    for (uoffset_t i = 0; i < Tables(subgraph_, 3)->size(); ++i) {
      const Table* op = Tables(subgraph_, 3)->Get(i);
      // Field 5 holds a custom operator's raw option bytes. The last operator that has them is
      // kept.
      if (op->GetPointer<const flatbuffers::Vector<uint8_t>*>(Field(5)) != nullptr) custom_op_ = op;
    }
  }

  // `p` must point into the bytes given to the constructor; the result then holds for any copy of
  // them too.
  size_t At(const void* p) const {
    return static_cast<size_t>(static_cast<const uint8_t*>(p) - base_);
  }
  // Positions of a field and of a vector's length; the file's start when the
  // field is absent, which fails the case instead of writing outside.
  size_t FieldAt(const Table* table, int id) const {
    // This is the place of the value inside the table itself. Flatbuffers normally omits a field
    // equal to its default, so a case can only overwrite a field the file really stores.
    const uint8_t* field = table->GetAddressOf(Field(id));
    EXPECT_NE(field, nullptr) << "field " << id << " absent";
    return field != nullptr ? At(field) : 0;
  }
  size_t VectorAt(const Table* table, int id) const {
    // GetPointer follows the stored offset, so the position is that of the vector's 32-bit length.
    // The elements begin 4 bytes later: for 32-bit ones, + 4 is the first and + 8 the second.
    const uint8_t* vector = table->GetPointer<const uint8_t*>(Field(id));
    EXPECT_NE(vector, nullptr) << "vector " << id << " absent";
    return vector != nullptr ? At(vector) : 0;
  }

  const Table* root() const { return root_; }
  const Table* subgraph() const { return subgraph_; }
  const Table* conv() const { return conv_; }
  const Table* relu() const { return relu_; }
  const Table* pool() const { return pool_; }
  const Table* resize() const { return resize_; }
  // The table of built-in options, such as strides and window sizes; null for an operator without
  // one.
  const Table* Options(const Table* op) const { return op->GetPointer<const Table*>(Field(4)); }
  uoffset_t tensor_count() const { return Tables(subgraph_, 0)->size(); }
  const Table* custom_op() const { return custom_op_; }
  const Table* custom_code() const { return custom_code_; }
  const Table* half_tensor() const { return half_tensor_; }
  const Table* half_buffer() const { return half_buffer_; }
  // Operators refer to their code by index and may share one, so changing the returned table
  // changes every operator that uses it.
  const Table* Code(const Table* op) const {
    return Tables(root_, 1)->Get(op->GetField<uint32_t>(Field(0), 0));
  }
  const Table* Tensor(int index) const { return Tables(subgraph_, 0)->Get(index); }
  // `list` is the operator's field: 1 for its inputs, 2 for its outputs. The result is a tensor
  // index.
  int Operand(const Table* op, int list, int i) const {
    return op->GetPointer<const IntVector*>(Field(list))->Get(i);
  }
  // The innermost dimension's metadata of the first sparse tensor.
  const Table* SparseInner() const {
    // A tensor has field 6 only when it is stored sparsely; field 2 of that table lists its
    // dimensions, and the last entry is the innermost.
    for (uoffset_t i = 0; i < tensor_count(); ++i) {
      const Table* sparsity = Tensor(static_cast<int>(i))->GetPointer<const Table*>(Field(6));
      if (sparsity == nullptr) continue;
      const TableVector* dims = sparsity->GetPointer<const TableVector*>(Field(2));
      return dims->Get(dims->size() - 1);
    }
    ADD_FAILURE() << "no sparse tensor";
    return nullptr;
  }
  // Position of the first byte of a sparse index vector (field 3 segments, 5 indices).
  size_t SparseValuesAt(int field) const {
    // Fields 3 and 5 each lead to a small table whose field 0 is the actual vector; + 4 steps over
    // its length.
    return VectorAt(SparseInner()->GetPointer<const Table*>(Field(field)), 0) + 4;
  }
  // Position of the first byte of tensor `index`'s constant data.
  size_t DataAt(int index) const {
    // Goes from the tensor to its buffer and then past the length of the buffer's data. A tensor
    // computed at run time has no data there, and VectorAt then fails the case.
    const Table* buffer = Tables(root_, 4)->Get(Tensor(index)->GetField<uint32_t>(Field(2), 0));
    return VectorAt(buffer, 0) + 4;
  }
  // Goes by the order of operators in the file. Cases that use the result directly need a model
  // that contains the kind, since a miss returns null.
  const Table* FirstOperator(int32_t builtin) const {
    const TableVector* ops = Tables(subgraph_, 3);
    for (uoffset_t i = 0; i < ops->size(); ++i) {
      if (CodeOf(ops->Get(i)) == builtin) return ops->Get(i);
    }
    return nullptr;
  }
  // The operator that computes tensor `index`.
  const Table* Producer(int index) const {
    // Compares only the first output of each operator. A graph input or a constant has no producer
    // and gives null.
    const TableVector* ops = Tables(subgraph_, 3);
    for (uoffset_t i = 0; i < ops->size(); ++i) {
      if (Operand(ops->Get(i), 2, 0) == index) return ops->Get(i);
    }
    return nullptr;
  }

 private:
  static const TableVector* Tables(const Table* table, int id) {
    return table->GetPointer<const TableVector*>(Field(id));
  }
  int32_t CodeOf(const Table* op) const {
    const Table* code = Code(op);
    // The code may be stored twice: as a byte in field 0 and as 32 bits in field 3, which was
    // added for codes above 127. The byte then holds 127 as a placeholder, so the larger value is
    // the real one: 127 and 150 give 150, while 3 and an absent field give 3.
    return std::max<int32_t>(code->GetField<int8_t>(Field(0), 0),
                             code->GetField<int32_t>(Field(3), 0));
  }

  // All of these point into the caller's bytes; the map owns nothing.
  const uint8_t* base_;
  const Table* root_;
  const Table* subgraph_ = nullptr;
  const Table* conv_ = nullptr;
  const Table* relu_ = nullptr;
  const Table* pool_ = nullptr;
  const Table* resize_ = nullptr;
  const Table* custom_op_ = nullptr;
  const Table* custom_code_ = nullptr;
  const Table* half_tensor_ = nullptr;
  const Table* half_buffer_ = nullptr;
};

// The embedded models are read-only spans, so a case needs its own copy to write to.
std::vector<uint8_t> BytesOf(std::span<const uint8_t> model) { return {model.begin(), model.end()}; }
std::vector<uint8_t> SquareBytes() { return BytesOf(SquareModel()); }

template <typename T>
void Put(std::vector<uint8_t>* bytes, size_t at, T value) {
  // Copied bytewise because a position need not be aligned for T. The caller must keep at +
  // sizeof(T) within the vector.
  std::memcpy(bytes->data() + at, &value, sizeof(value));
}
template <typename T>
T Get(const std::vector<uint8_t>& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(value));
  return value;
}

// Fields of an operator code that may hold the builtin code.
void SetCode(std::vector<uint8_t>* bytes, const ModelMap& map, const Table* op, int32_t code) {
  // Both stored forms are changed together so that they agree: 150 is written as 127 in the byte
  // and 150 in the 32-bit field, while 19 is written as 19 in both. Leaving an old larger value in
  // either would hide the new one.
  const Table* table = map.Code(op);
  if (table->GetAddressOf(Field(0)) != nullptr) {
    Put<int8_t>(bytes, map.FieldAt(table, 0), static_cast<int8_t>(std::min(code, 127)));
  }
  if (table->GetAddressOf(Field(3)) != nullptr) Put<int32_t>(bytes, map.FieldAt(table, 3), code);
}

// One damage and its expected outcome. `expected` is the reader's code; `network_refuses` only
// matters when that is kOk. The name also serves as the test's name and as the key RefusalMessage
// searches by.
struct Corruption {
  const char* name;
  std::function<void(std::vector<uint8_t>*, const ModelMap&)> damage;
  ErrorCode expected;
  bool network_refuses = false;  // reads, but asks for something the network does not run
  std::span<const uint8_t> (*model)() = SquareModel;  // the model damaged
};

// Without this, GoogleTest would print a parameter as raw bytes.
void PrintTo(const Corruption& corruption, std::ostream* os) { *os << corruption.name; }

using B = std::vector<uint8_t>*;
using M = const ModelMap&;

// Names must remain distinct once everything but letters and digits has become an underscore,
// since GoogleTest rejects duplicate test names. A row that names no model damages the selfie
// model.
const Corruption kCorruptions[] = {
    {"intact", [](B, M) {}, ErrorCode::kOk},
    {"root offset past the end",
     [](B b, M) { Put<uint32_t>(b, 0, static_cast<uint32_t>(b->size() + 4)); },
     ErrorCode::kMalformed},
    {"root offset zero", [](B b, M) { Put<uint32_t>(b, 0, 0); }, ErrorCode::kMalformed},
    {"foreign identifier", [](B b, M) { std::memcpy(b->data() + 4, "XXXX", 4); },
     ErrorCode::kMalformed},
    {"root vtable outside", [](B b, M m) { Put<int32_t>(b, m.At(m.root()), 0x7ffffff0); },
     ErrorCode::kMalformed},
    {"operator list longer than the file",
     [](B b, M m) { Put<uint32_t>(b, m.VectorAt(m.subgraph(), 3), 0x3fffffff); },
     ErrorCode::kMalformed},
    {"tensor list longer than the file",
     [](B b, M m) { Put<uint32_t>(b, m.VectorAt(m.subgraph(), 0), 0x10000000); },
     ErrorCode::kMalformed},
    {"weight data longer than the file",
     [](B b, M m) { Put<uint32_t>(b, m.VectorAt(m.half_buffer(), 0), 0x7ffffff); },
     ErrorCode::kMalformed},
    {"operator input past the tensors",
     [](B b, M m) { Put<int32_t>(b, m.VectorAt(m.conv(), 1) + 4, 100000); }, ErrorCode::kBadIndex},
    {"negative operator input", [](B b, M m) { Put<int32_t>(b, m.VectorAt(m.conv(), 1) + 4, -2); },
     ErrorCode::kBadIndex},
    {"operator output past the tensors",
     [](B b, M m) { Put<uint32_t>(b, m.VectorAt(m.conv(), 2) + 4, m.tensor_count()); },
     ErrorCode::kBadIndex},
    {"buffer index past the buffers",
     [](B b, M m) { Put<uint32_t>(b, m.FieldAt(m.half_tensor(), 2), 1000000); },
     ErrorCode::kBadIndex},
    {"opcode index past the codes", [](B b, M m) { Put<uint32_t>(b, m.FieldAt(m.relu(), 0), 77); },
     ErrorCode::kBadIndex},
    {"unknown operator code", [](B b, M m) { SetCode(b, m, m.conv(), 150); },
     ErrorCode::kUnsupported},
    {"operator code of another kind", [](B b, M m) { SetCode(b, m, m.conv(), kReluCode); },
     ErrorCode::kBadGraph},
    {"custom operator renamed", [](B b, M m) { (*b)[m.VectorAt(m.custom_code(), 1) + 4] ^= 0x20; },
     ErrorCode::kUnsupported},
    {"custom operator name with a line break",
     [](B b, M m) { (*b)[m.VectorAt(m.custom_code(), 1) + 4] = '\n'; }, ErrorCode::kUnsupported},
    {"custom options cut short",
     [](B b, M m) { Put<uint32_t>(b, m.VectorAt(m.custom_op(), 5), 8); }, ErrorCode::kBadGraph},
    {"foreign options table", [](B b, M m) { Put<uint8_t>(b, m.FieldAt(m.conv(), 3), 27); },
     ErrorCode::kMalformed},
    {"weight shape disagrees with its data",
     [](B b, M m) {
       // The first dimension grows by one while the buffer stays the same, so the shape asks for
       // more weights than there are.
       const size_t at = m.VectorAt(m.half_tensor(), 0) + 4;
       Put<int32_t>(b, at, Get<int32_t>(*b, at) + 1);
     },
     ErrorCode::kBadBuffer},
    {"weight data shorter than its tensor",
     [](B b, M m) {
       // Two bytes are one 16-bit float, so the data ends one weight early although the bytes
       // themselves are still in the file.
       const size_t at = m.VectorAt(m.half_buffer(), 0);
       Put<uint32_t>(b, at, Get<uint32_t>(*b, at) - 2);
     },
     ErrorCode::kBadBuffer},
    {"output shape disagrees with the operator",
     [](B b, M m) {
       // + 8 skips the length and the first dimension, so the second dimension of the
       // convolution's output is off by one.
       const size_t at = m.VectorAt(m.Tensor(m.Operand(m.conv(), 2, 0)), 0) + 8;
       Put<int32_t>(b, at, Get<int32_t>(*b, at) + 1);
     },
     ErrorCode::kBadGraph},
    {"zero dimension",
     [](B b, M m) { Put<int32_t>(b, m.VectorAt(m.Tensor(m.Operand(m.conv(), 2, 0)), 0) + 4, 0); },
     ErrorCode::kBadGraph},
    {"tensor over the element limit",
     [](B b, M m) {
       // This shape contradicts the convolution as well, so kTooLarge is only reported if size is
       // checked before the shapes are compared.
       Put<int32_t>(b, m.VectorAt(m.Tensor(m.Operand(m.conv(), 2, 0)), 0) + 8, 1 << 20);
     },
     ErrorCode::kTooLarge},
    {"unsupported tensor type", [](B b, M m) { Put<int8_t>(b, m.FieldAt(m.half_tensor(), 1), 9); },
     ErrorCode::kUnsupported},
    {"operator reads its own output",
     [](B b, M m) { Put<int32_t>(b, m.VectorAt(m.relu(), 1) + 4, m.Operand(m.relu(), 2, 0)); },
     ErrorCode::kBadGraph},
    {"an operator's result left unread",
     [](B b, M m) {
       // The last operator before the upsampling now reads past it, leaving its result unread.
       const Table* skipped = m.Producer(m.Operand(m.custom_op(), 1, 0));
       // The upsampling takes over the first input of the skipped operator. As kOk is expected,
       // that tensor has to fit where the skipped result was, and the network must run despite the
       // unused operator.
       Put<int32_t>(b, m.VectorAt(m.custom_op(), 1) + 4, m.Operand(skipped, 1, 0));
     },
     ErrorCode::kOk},
    {"pooling window short of the map",
     [](B b, M m) {
       // Field 3 of the pooling options is one side of the window. The reader accepts the smaller
       // window; the refusal comes from the network.
       const size_t at = m.FieldAt(m.Options(m.pool()), 3);
       Put<int32_t>(b, at, Get<int32_t>(*b, at) - 1);
     },
     ErrorCode::kOk, true},
    {"resize without half-pixel centres",
     [](B b, M m) { Put<uint8_t>(b, m.FieldAt(m.Options(m.resize()), 3), 0); }, ErrorCode::kOk,
     true},
    // The landmark model: several outputs, and the kinds the selfie model lacks.
    {"landmark model intact, not a single map", [](B, M) {}, ErrorCode::kOk, true,
     PoseLiteModel},
    {"negative padding",
     [](B b, M m) { Put<int32_t>(b, m.DataAt(m.Operand(m.FirstOperator(kPadCode), 1, 1)), -1); },
     ErrorCode::kBadGraph, false, PoseLiteModel},
    {"padding over the window limit",
     [](B b, M m) {
       // Paddings are 32-bit pairs of before and after, one pair per dimension. Byte 12 is value
       // 3, the padding after dimension 1.
       Put<int32_t>(b, m.DataAt(m.Operand(m.FirstOperator(kPadCode), 1, 1)) + 12, 1 << 20);
     },
     ErrorCode::kBadGraph, false, PoseLiteModel},
    {"paddings of another rank",
     [](B b, M m) {
       // A [2, 4] table holds 8 values just as [4, 2] does, so the data length still matches and
       // only the shape is wrong.
       const size_t at = m.VectorAt(m.Tensor(m.Operand(m.FirstOperator(kPadCode), 1, 1)), 0) + 4;
       Put<int32_t>(b, at, 2);
       Put<int32_t>(b, at + 4, 4);
     },
     ErrorCode::kBadGraph, false, PoseLiteModel},
    {"reshape to another element count",
     [](B b, M m) {
       const Table* reshape = m.FirstOperator(kReshapeCode);
       // Raises the output's second dimension, so input and output no longer hold the same number
       // of elements.
       const size_t at = m.VectorAt(m.Tensor(m.Operand(reshape, 2, 0)), 0) + 8;
       Put<int32_t>(b, at, Get<int32_t>(*b, at) + 1);
     },
     ErrorCode::kBadGraph, false, PoseLiteModel},
    {"reshape operand disagrees with the output",
     [](B b, M m) {
       // Changes the first entry of the constant target shape and leaves the output tensor alone,
       // so the two disagree.
       const size_t at = m.DataAt(m.Operand(m.FirstOperator(kReshapeCode), 1, 1));
       Put<int32_t>(b, at, 7);
     },
     ErrorCode::kBadGraph, false, PoseLiteModel},
    {"max pooling window off the output",
     [](B b, M m) {
       // Here the stored output size no longer follows from the window, which the reader itself
       // refuses, unlike the average pooling case above.
       const size_t at = m.FieldAt(m.Options(m.FirstOperator(kMaxPool2dCode)), 3);
       Put<int32_t>(b, at, Get<int32_t>(*b, at) + 1);
     },
     ErrorCode::kBadGraph, false, PoseLiteModel},
    // The detector: sparse filters made dense at load time, and its own kinds.
    {"detector intact, not a single map", [](B, M) {}, ErrorCode::kOk, true, PoseDetectorModel},
    {"sparse index past its row", [](B b, M m) { Put<uint8_t>(b, m.SparseValuesAt(5), 200); },
     ErrorCode::kBadIndex, false, PoseDetectorModel},
    {"sparse segments going backwards",
     [](B b, M m) { Put<uint8_t>(b, m.SparseValuesAt(3) + 1, 250); }, ErrorCode::kBadBuffer,
     false, PoseDetectorModel},
    {"sparse dimension of another format",
     [](B b, M m) { Put<int8_t>(b, m.FieldAt(m.SparseInner(), 0), 0); }, ErrorCode::kUnsupported,
     false, PoseDetectorModel},
    {"max pooling stride zero",
     [](B b, M m) { Put<int32_t>(b, m.FieldAt(m.Options(m.FirstOperator(kMaxPool2dCode)), 1), 0); },
     ErrorCode::kBadGraph, false, PoseLiteModel},
};

class DamagedModel : public ::testing::TestWithParam<Corruption> {};

// Each damage is named by the reader's error; the network refuses what the reader
// refuses or what it cannot run, and runs the rest.
TEST_P(DamagedModel, ReadsAsExpected) {
  // Two copies: the map keeps reading the intact one while the damage goes into the other, so a
  // case with several writes never follows an offset it has already broken.
  const std::vector<uint8_t> intact = BytesOf(GetParam().model());
  std::vector<uint8_t> bytes = intact;
  GetParam().damage(&bytes, ModelMap(intact));
  Model model;
  const Status read = ReadModel(bytes, &model);
  const ErrorCode result = read.code();
  const std::string& error = read.message();
  EXPECT_EQ(result, GetParam().expected) << error;
  // Messages stay on one line even when the file's own text, such as an operator name holding a
  // line break, is at fault.
  EXPECT_EQ(error.find('\n'), std::string::npos);

  std::unique_ptr<Network> network;
  std::string network_error = Network::Create(bytes, &network).message();
  // Three outcomes follow. If both accept the model, it must also run. If the reader refuses, the
  // network has to pass on that very message. If only the network refuses, the message must carry
  // its own prefix.
  const bool runs = result == ErrorCode::kOk && !GetParam().network_refuses;
  EXPECT_EQ(network != nullptr, runs) << network_error;
  if (network != nullptr) {
    network_error = network->Run().message();
    EXPECT_TRUE(network_error.empty()) << network_error;
  } else if (result != ErrorCode::kOk) {
    EXPECT_EQ(network_error, error);
  } else {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(network_error.rfind("network: ", 0), 0u) << network_error;
  }
}

INSTANTIATE_TEST_SUITE_P(Corruptions, DamagedModel, ::testing::ValuesIn(kCorruptions),
                         [](const auto& test_info) {
                           std::string name = test_info.param.name;
                           // GoogleTest allows only letters, digits and underscores in test names:
                           // "intact, not" becomes "intact__not", with one underscore for the
                           // comma and one for the space.
                           for (char& c : name) c = std::isalnum(c) ? c : '_';
                           return name;
                         });

// A refusal names where it is (the operator's kind and index, or the tensor),
// the offending value and the rule it broke.
TEST(RefusalMessage, NamesWhereWhatAndWhy) {
  // Each part is searched for separately, in no set order. Indices that depend on the model are
  // left out by ending a part just before the number, as in "(operator ".
  const struct {
    const char* corruption;
    std::vector<std::string> parts;
  } kCases[] = {
      {"max pooling stride zero", {"model: MAX_POOL_2D (operator ", "): stride 0x", "1..4096"}},
      {"custom options cut short",
       {"model: Convolution2DTransposeBias (operator ", "options of 8 bytes, fewer than 12"}},
      {"operator output past the tensors",
       {"model: CONV_2D (operator ", "outputs: tensor index ", " is outside the "}},
      {"output shape disagrees with the operator",
       {"model: CONV_2D (operator ", "output (tensor ", " is not [", "the convolution"}},
      {"unsupported tensor type", {"model: tensor ", ": tensor type code 9 is not"}},
      {"opcode index past the codes", {"opcode index 77 is outside the "}},
  };
  for (const auto& c : kCases) {
    // Stays null if a row of kCorruptions was renamed without changing kCases; the assertion below
    // then stops the test.
    const Corruption* corruption = nullptr;
    for (const Corruption& each : kCorruptions) {
      if (std::string_view(each.name) == c.corruption) corruption = &each;
    }
    ASSERT_NE(corruption, nullptr) << c.corruption;
    const std::vector<uint8_t> intact = BytesOf(corruption->model());
    std::vector<uint8_t> bytes = intact;
    corruption->damage(&bytes, ModelMap(intact));
    Model model;
    const Status read = ReadModel(bytes, &model);
    EXPECT_EQ(read.code(), corruption->expected) << c.corruption;
    for (const std::string& part : c.parts) {
      EXPECT_NE(read.message().find(part), std::string::npos) << c.corruption << ": " << read.message();
    }
  }
}

// Cut anywhere, the model no longer reads: every part of the file is referenced.
TEST(TruncatedModel, IsRefused) {
  // The small sizes fall around the 8-byte header: nothing, the root offset alone, an identifier
  // one byte short, and the header without a body. The later ones cut inside the body, down to a
  // single missing byte.
  const std::vector<uint8_t> bytes = SquareBytes();
  for (size_t size : {size_t{0}, size_t{4}, size_t{7}, size_t{8}, size_t{64}, bytes.size() / 4,
                      bytes.size() / 2, bytes.size() - 1000, bytes.size() - 1}) {
    Model model;
    const Status read = ReadModel({bytes.data(), size}, &model);
    EXPECT_NE(read.code(), ErrorCode::kOk) << size;
    EXPECT_EQ(read.message().rfind("model: ", 0), 0u) << size;
  }
}

// One flipped byte anywhere gives either a clean load or a one-line error; run
// under a sanitizer, this also shows that no flip makes the reader read outside.
// Every byte of the structure is flipped, and a sample of the weight data.
TEST(FlippedModel, ReadsOrFailsCleanly) {
  const std::vector<uint8_t> intact = SquareBytes();
  Model model;
  const Status intact_read = ReadModel(intact, &model);
  ASSERT_EQ(intact_read.code(), ErrorCode::kOk) << intact_read.message();
  // Relies on the reader handing out tensor data as views into `intact`, so that subtracting
  // pointers gives file positions. The marks must be made before the loop below, which reads other
  // bytes into the same Model.
  std::vector<bool> is_weight(intact.size(), false);
  for (const Tensor& tensor : model.tensors) {
    const size_t begin = static_cast<size_t>(tensor.data.data() - intact.data());
    for (size_t i = 0; i < tensor.data.size(); ++i) is_weight[begin + i] = true;
  }
  // Among weight bytes only positions divisible by 61 are flipped, such as 61, 122 and 183.
  constexpr size_t kWeightSample = 61;

  std::map<ErrorCode, int> outcomes;
  std::vector<uint8_t> bytes = intact;
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (is_weight[at] && at % kWeightSample != 0) continue;
    // Inverts all eight bits, so the byte is certain to change: 0x00 becomes 0xff and 0x13 becomes
    // 0xec.
    bytes[at] ^= 0xff;
    const Status read = ReadModel(bytes, &model);
    const ErrorCode result = read.code();
    const std::string& error = read.message();
    ++outcomes[result];
    if (result != ErrorCode::kOk) {
      ASSERT_EQ(error.rfind("model: ", 0), 0u) << at;
      ASSERT_EQ(error.find('\n'), std::string::npos) << at;
    }
    // Put back before the next round, so each read sees exactly one changed byte.
    bytes[at] = intact[at];
  }
  // Flipped weights still read; flipped structure does not.
  EXPECT_GT(outcomes[ErrorCode::kOk], 0);
  // A code that never occurred is created by the lookup with a count of 0, so the check fails
  // normally.
  EXPECT_GT(outcomes[ErrorCode::kMalformed], 0);
}

}  // namespace
}  // namespace test
}  // namespace orvane::engine
