// Writes a small model for the model reader's seed corpus: every operator
// kind that the reader knows, over 8x8 pictures, in about 2.5 KB, so that
// most mutations land in the structure rather than in weights.
//
//   model_reader_write_seeds DIRECTORY
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::Table;
using flatbuffers::voffset_t;

// A FlatBuffers vtable begins with two 16-bit sizes and then holds one 16-bit slot per field, so
// field 0 sits at offset 4 and field 3 at 4 + 2 * 3 = 10. Tables are written through raw slots
// like this, without generated schema classes, so each id has to match the schema's field order.
constexpr voffset_t Field(int id) { return static_cast<voffset_t>(4 + 2 * id); }

// enum BuiltinOperator, union BuiltinOptions, enum TensorType
constexpr int32_t kAdd = 0, kAveragePool2d = 1, kConcatenation = 2, kConv2d = 3,
                  kDepthToSpace = 5, kDepthwiseConv2d = 4,
                  kDequantize = 6, kLogistic = 14, kMaxPool2d = 17, kMul = 18, kRelu = 19,
                  kReshape = 22, kResizeBilinear = 23, kCustom = 32, kPad = 34, kMean = 40,
                  kHardSwish = 117;
// Union tags are numbered separately from the operator codes above: a convolution is operator 3
// but its options are tag 1. The tag given to an operator must fit the table that its options
// callback fills.
constexpr uint8_t kConv2dOptions = 1, kDepthwiseConv2dOptions = 2, kPool2dOptions = 5,
                  kAddOptions = 11, kResizeBilinearOptions = 15, kMulOptions = 21,
                  kPadOptions = 22, kReducerOptions = 27, kConcatenationOptions = 10,
                  kDepthToSpaceOptions = 94;
constexpr int8_t kFloat32 = 0, kFloat16 = 1, kInt32 = 2;
constexpr int8_t kPaddingSame = 0, kPaddingValid = 1, kActivationRelu = 1;

// A tensor is known only by its position in ModelSpec::tensors. Operators and the model's input
// and output refer to that index.
struct TensorSpec {
  std::vector<int32_t> shape;
  int8_t type = kFloat32;
  std::vector<uint8_t> data;  // constant contents; empty for activations
};

// One operator with exactly one output. The input order carries meaning: a convolution lists
// picture, filter, bias.
struct OperatorSpec {
  int32_t code;
  std::string custom;  // name of a custom operator
  std::vector<int32_t> inputs;
  int32_t output;
  // 0 is the union's "none" tag, which goes with a null options callback.
  uint8_t options_type = 0;
  // Adds the options table's fields; called between its start and end.
  void (*options)(FlatBufferBuilder&) = nullptr;
  // Raw bytes stored as they are, outside the options union.
  std::vector<uint8_t> custom_options;
};

struct ModelSpec {
  std::vector<TensorSpec> tensors;
  std::vector<OperatorSpec> operators;
  // Neither index has a default value, so whoever fills a ModelSpec must set both before passing
  // it to Build.
  int32_t input;
  int32_t output;
};

// Constant data: float32 steps, float16 halves and quarters, int32 values.
std::vector<uint8_t> Floats(int count) {
  std::vector<uint8_t> bytes(size_t(count) * 4);
  for (int i = 0; i < count; ++i) {
    // Runs through seven values from -0.25 to 0.5 and starts again: i = 0 gives -0.25, i = 2 gives
    // 0, i = 6 gives 0.5. All are multiples of 1/8, so float32 holds them exactly.
    const float value = 0.125f * float(i % 7) - 0.25f;
    std::memcpy(bytes.data() + 4 * i, &value, 4);
  }
  return bytes;
}
// For constants whose values matter, where the repeating pattern of Floats would not do.
std::vector<uint8_t> FloatValues(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}
std::vector<uint8_t> Halves(int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    // Low byte first: 0x00 then 0x38 is the half 0x3800. Both values have a zero low byte, so only
    // the high byte changes.
    bytes.push_back(0x00);
    bytes.push_back(i % 2 ? 0x38 : 0xb4);  // 0.5, -0.25
  }
  return bytes;
}
std::vector<uint8_t> Ints(std::vector<int32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The builder returns a bare position; wrapping it as an Offset<Table> lets tables of every kind
// share the same vectors and AddOffset calls.
Offset<Table> EndTable(FlatBufferBuilder& fbb, flatbuffers::uoffset_t start) {
  return Offset<Table>(fbb.EndTable(start));
}

// Works from the leaves to the root, because a FlatBuffer refers only to objects already written
// and the builder cannot start a vector, string or table while another table is open. That is why
// each child is created before the StartTable of its parent. Tensors and operators keep the order
// of the spec, so its indices go into the file unchanged.
std::vector<uint8_t> Build(const ModelSpec& spec) {
  FlatBufferBuilder fbb;
  // Buffer 0 is the empty buffer that activations point at.
  std::vector<Offset<Table>> buffers = {EndTable(fbb, fbb.StartTable())};
  std::vector<Offset<Table>> tensors;
  for (const TensorSpec& t : spec.tensors) {
    uint32_t buffer = 0;
    if (!t.data.empty()) {
      // Puts the contents on a 16-byte boundary in the finished file. It has to come directly
      // before CreateVector and name the same length, since the padding is computed from it.
      fbb.ForceVectorAlignment(t.data.size(), 1, 16);
      const auto data = fbb.CreateVector(t.data);
      const auto start = fbb.StartTable();
      fbb.AddOffset(Field(0), data);
      // Taken before the push, so it is the index the new buffer is about to get: 1 for the first
      // constant, as 0 is already in use.
      buffer = uint32_t(buffers.size());
      buffers.push_back(EndTable(fbb, start));
    }
    const auto shape = fbb.CreateVector(t.shape);
    const auto start = fbb.StartTable();
    fbb.AddOffset(Field(0), shape);
    fbb.AddElement<int8_t>(Field(1), t.type, kFloat32);
    // AddElement leaves out a value equal to its default, so an activation stores no buffer field
    // and a reader gets 0, the empty buffer.
    fbb.AddElement<uint32_t>(Field(2), buffer, 0);
    tensors.push_back(EndTable(fbb, start));
  }
  std::vector<Offset<Table>> codes;
  std::vector<Offset<Table>> operators;
  for (const OperatorSpec& op : spec.operators) {
    // 0 can stand for "no name" because the offset of a written object is never 0.
    const auto name = op.custom.empty() ? 0 : fbb.CreateString(op.custom).o;
    auto start = fbb.StartTable();
    // The code is stored twice: in this old one-byte field, capped at 127, and in full in field 3.
    // Hard swish, 117, still fits both; a code of 200 would give 127 here and 200 there. kAdd is
    // 0, the default, so neither field is stored for it.
    fbb.AddElement<int8_t>(Field(0), int8_t(op.code < 127 ? op.code : 127), 0);
    if (name != 0) fbb.AddOffset(Field(1), Offset<flatbuffers::String>(name));
    fbb.AddElement<int32_t>(Field(3), op.code, 0);
    codes.push_back(EndTable(fbb, start));

    Offset<Table> options;
    // A callback that adds nothing still produces an empty table, which means "options present,
    // all defaults". A null callback produces no table at all.
    if (op.options != nullptr) {
      start = fbb.StartTable();
      op.options(fbb);
      options = EndTable(fbb, start);
    }
    const auto custom_options =
        op.custom_options.empty() ? 0 : fbb.CreateVector(op.custom_options).o;
    const auto inputs = fbb.CreateVector(op.inputs);
    const auto outputs = fbb.CreateVector(std::vector<int32_t>{op.output});
    start = fbb.StartTable();
    // Each operator gets its own code entry, even when a kind repeats, so the entry just pushed is
    // always the right one.
    fbb.AddElement<uint32_t>(Field(0), uint32_t(codes.size() - 1), 0);
    fbb.AddOffset(Field(1), inputs);
    fbb.AddOffset(Field(2), outputs);
    // A union takes two fields, the tag here and the table in field 4, so both must be present or
    // absent together.
    fbb.AddElement<uint8_t>(Field(3), op.options_type, 0);
    if (op.options != nullptr) fbb.AddOffset(Field(4), options);
    if (custom_options != 0) {
      fbb.AddOffset(Field(5), Offset<flatbuffers::Vector<uint8_t>>(custom_options));
    }
    operators.push_back(EndTable(fbb, start));
  }
  const auto tensor_list = fbb.CreateVector(tensors);
  const auto input_list = fbb.CreateVector(std::vector<int32_t>{spec.input});
  const auto output_list = fbb.CreateVector(std::vector<int32_t>{spec.output});
  const auto operator_list = fbb.CreateVector(operators);
  auto start = fbb.StartTable();
  fbb.AddOffset(Field(0), tensor_list);
  fbb.AddOffset(Field(1), input_list);
  fbb.AddOffset(Field(2), output_list);
  fbb.AddOffset(Field(3), operator_list);
  const auto subgraph = EndTable(fbb, start);

  const auto code_list = fbb.CreateVector(codes);
  const auto subgraph_list = fbb.CreateVector(std::vector<Offset<Table>>{subgraph});
  const auto buffer_list = fbb.CreateVector(buffers);
  start = fbb.StartTable();
  fbb.AddElement<uint32_t>(Field(0), 3, 0);
  fbb.AddOffset(Field(1), code_list);
  fbb.AddOffset(Field(2), subgraph_list);
  fbb.AddOffset(Field(4), buffer_list);
  // Finish writes the root offset and then the four-character file identifier, at bytes 4 to 7.
  // The buffer pointer may be read only after this call.
  fbb.Finish(EndTable(fbb, start), "TFL3");
  // Copies the bytes out, since the builder frees its memory on return.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TensorSpec Activation(std::vector<int32_t> shape) { return {std::move(shape), kFloat32, {}}; }
TensorSpec Constant(std::vector<int32_t> shape, int8_t type, std::vector<uint8_t> data) {
  return {std::move(shape), type, std::move(data)};
}

// The callback is a plain function pointer, so a lambda passed here cannot capture anything.
OperatorSpec Op(int32_t code, std::vector<int32_t> inputs, int32_t output, uint8_t options_type = 0,
                void (*options)(FlatBufferBuilder&) = nullptr) {
  return {code, "", std::move(inputs), output, options_type, options, {}};
}

// Every operator kind on one path from an 8x8 RGB input to an 8x8 mask.
ModelSpec EveryKind() {
  ModelSpec m;
  m.tensors = {
      Activation({1, 8, 8, 3}),                              // 0 input
      Constant({4, 3, 3, 3}, kFloat16, Halves(4 * 3 * 3 * 3)),  // 1 convolution filter, half
      Activation({4, 3, 3, 3}),                              // 2 the filter as float
      Constant({4}, kFloat32, Floats(4)),                    // 3 convolution bias
      Activation({1, 4, 4, 4}),                              // 4 convolution
      Activation({1, 4, 4, 4}),                              // 5 hard swish
      Constant({1, 3, 3, 4}, kFloat32, Floats(3 * 3 * 4)),   // 6 depthwise filter
      Constant({4}, kFloat32, Floats(4)),                    // 7 depthwise bias
      Activation({1, 4, 4, 4}),                              // 8 depthwise convolution
      Constant({2}, kInt32, Ints({1, 2})),                   // 9 mean axes
      Activation({1, 1, 1, 4}),                              // 10 mean
      Activation({1, 1, 1, 4}),                              // 11 logistic
      Activation({1, 4, 4, 4}),                              // 12 channel weighting
      Activation({1, 1, 1, 4}),                              // 13 average pool
      Constant({2}, kInt32, Ints({4, 4})),                   // 14 resize size
      Activation({1, 4, 4, 4}),                              // 15 resize
      Activation({1, 4, 4, 4}),                              // 16 sum
      Activation({1, 4, 4, 4}),                              // 17 relu
      Constant({1, 2, 2, 4}, kFloat32, Floats(2 * 2 * 4)),   // 18 transposed weights
      Constant({1}, kFloat32, Floats(1)),                    // 19 transposed bias
      Activation({1, 8, 8, 1}),                              // 20 upsampled
      Activation({1, 8, 8, 1}),                              // 21 mask
      Constant({4, 2}, kInt32, Ints({0, 0, 1, 1, 1, 1, 0, 0})),  // 22 paddings
      Activation({1, 6, 6, 4}),                              // 23 padded
      Activation({1, 4, 4, 4}),                              // 24 max pool
      Constant({4}, kInt32, Ints({1, 4, -1, 4})),            // 25 new shape
      Activation({1, 4, 4, 4}),                              // 26 reshaped
  };
  // Listed in running order: each operator reads only the input, constants or outputs of earlier
  // entries. The shapes above are worked out by hand and must follow any change here. For example,
  // the reshape's -1 resolves to 64 / (1 * 4 * 4) = 4, and the transposed convolution turns 4x4
  // into 8x8.
  m.operators = {
      Op(kDequantize, {1}, 2),
      Op(kConv2d, {0, 2, 3}, 4, kConv2dOptions,
         [](FlatBufferBuilder& fbb) {
           // The default of -1 is no valid padding, so the field is stored even for kPaddingSame,
           // which is 0.
           fbb.AddElement<int8_t>(Field(0), kPaddingSame, -1);
           // Stride 2 in both directions with same padding: 8 / 2 = 4 pixels a side.
           fbb.AddElement<int32_t>(Field(1), 2, 0);
           fbb.AddElement<int32_t>(Field(2), 2, 0);
           fbb.AddElement<int8_t>(Field(3), kActivationRelu, 0);
         }),
      Op(kHardSwish, {4}, 5),
      Op(kDepthwiseConv2d, {5, 6, 7}, 8, kDepthwiseConv2dOptions,
         [](FlatBufferBuilder& fbb) {
           fbb.AddElement<int8_t>(Field(0), kPaddingSame, -1);
           fbb.AddElement<int32_t>(Field(1), 1, 0);
           fbb.AddElement<int32_t>(Field(2), 1, 0);
           // Depth multiplier: 4 input channels times 1 match the filter's last dimension of 4.
           fbb.AddElement<int32_t>(Field(3), 1, 0);
         }),
      Op(kMean, {8, 9}, 10, kReducerOptions,
         [](FlatBufferBuilder& fbb) { fbb.AddElement<uint8_t>(Field(0), 1, 0); }),
      Op(kLogistic, {10}, 11),
      Op(kMul, {8, 11}, 12, kMulOptions, [](FlatBufferBuilder&) {}),
      Op(kAveragePool2d, {12}, 13, kPool2dOptions,
         [](FlatBufferBuilder& fbb) {
           fbb.AddElement<int8_t>(Field(0), kPaddingValid, -1);
           // Fields 1 to 4 are both strides and both window sides. A 4x4 window on a 4x4 picture
           // fits once, giving 1x1.
           for (int id = 1; id <= 4; ++id) fbb.AddElement<int32_t>(Field(id), 4, 0);
         }),
      Op(kResizeBilinear, {13, 14}, 15, kResizeBilinearOptions,
         [](FlatBufferBuilder& fbb) { fbb.AddElement<uint8_t>(Field(3), 1, 0); }),
      Op(kAdd, {12, 15}, 16, kAddOptions, [](FlatBufferBuilder&) {}),
      Op(kRelu, {16}, 17),
      Op(kPad, {17, 22}, 23, kPadOptions, [](FlatBufferBuilder&) {}),
      Op(kMaxPool2d, {23}, 24, kPool2dOptions,
         [](FlatBufferBuilder& fbb) {
           fbb.AddElement<int8_t>(Field(0), kPaddingValid, -1);
           // Strides of 1 here and a 3x3 window below: the padded 6 pixels give 6 - 3 + 1 = 4 a
           // side.
           for (int id = 1; id <= 2; ++id) fbb.AddElement<int32_t>(Field(id), 1, 0);
           for (int id = 3; id <= 4; ++id) fbb.AddElement<int32_t>(Field(id), 3, 0);
         }),
      Op(kReshape, {24, 25}, 26),
      {kCustom, "Convolution2DTransposeBias", {26, 18, 19}, 20, 0, nullptr, Ints({1, 2, 2})},
      Op(kLogistic, {20}, 21),
  };
  m.input = 0;
  m.output = 21;
  return m;
}

// The detector's own kinds from an 8x8 RGB input to an 8x8 map: channels
// spread into pixels, and the map assembled from two halves.
ModelSpec DetectorKinds() {
  ModelSpec m;
  m.tensors = {
      Activation({1, 8, 8, 3}),                             // 0 input
      Constant({8, 3, 3, 3}, kFloat32, Floats(8 * 3 * 3 * 3)),  // 1 convolution filter
      Constant({8}, kFloat32, Floats(8)),                   // 2 convolution bias
      Activation({1, 4, 4, 8}),                             // 3 convolution
      Activation({1, 8, 8, 2}),                             // 4 depth to space
      Constant({1, 1, 1, 2}, kFloat32, Floats(2)),          // 5 top half filter
      Constant({1}, kFloat32, Floats(1)),                   // 6 top half bias
      Activation({1, 4, 8, 1}),                             // 7 top half
      Constant({1, 1, 1, 2}, kFloat32, FloatValues({0.5f, -0.75f})),  // 8 bottom half filter
      Constant({1}, kFloat32, FloatValues({0.25f})),                 // 9 bottom half bias
      Activation({1, 4, 8, 1}),                             // 10 bottom half
      Activation({1, 8, 8, 1}),                             // 11 map
  };
  // Width stride 1 and height stride 2 with a 1x1 filter keep all 8 columns and take rows 0, 2, 4
  // and 6, giving 4x8. Both halves read these same rows, so only their filters and biases make
  // them differ.
  const auto halving = [](FlatBufferBuilder& fbb) {
    fbb.AddElement<int8_t>(Field(0), kPaddingValid, -1);
    fbb.AddElement<int32_t>(Field(1), 1, 0);
    fbb.AddElement<int32_t>(Field(2), 2, 0);
  };
  // Depth to space with block 2 turns 4x4x8 into 8x8x2, as 8 / (2 * 2) = 2 channels. The
  // concatenation joins along axis 1, the rows: 4 + 4 = 8.
  m.operators = {
      Op(kConv2d, {0, 1, 2}, 3, kConv2dOptions,
         [](FlatBufferBuilder& fbb) {
           fbb.AddElement<int8_t>(Field(0), kPaddingSame, -1);
           fbb.AddElement<int32_t>(Field(1), 2, 0);
           fbb.AddElement<int32_t>(Field(2), 2, 0);
           fbb.AddElement<int8_t>(Field(3), kActivationRelu, 0);
         }),
      Op(kDepthToSpace, {3}, 4, kDepthToSpaceOptions,
         [](FlatBufferBuilder& fbb) { fbb.AddElement<int32_t>(Field(0), 2, 0); }),
      Op(kConv2d, {4, 5, 6}, 7, kConv2dOptions, halving),
      Op(kConv2d, {4, 8, 9}, 10, kConv2dOptions, halving),
      Op(kConcatenation, {7, 10}, 11, kConcatenationOptions,
         [](FlatBufferBuilder& fbb) { fbb.AddElement<int32_t>(Field(0), 1, 0); }),
  };
  m.input = 0;
  m.output = 11;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  // The names become file names, so running the program again replaces the same two seeds.
  for (const auto& [name, spec] : {std::pair{"every_kind_8x8", EveryKind()},
                                   std::pair{"detector_kinds_8x8", DetectorKinds()}}) {
    const std::vector<uint8_t> bytes = Build(spec);
    // Binary mode keeps the bytes unchanged, and the temporary stream closes its file at the end
    // of the statement. The directory has to exist beforehand, as a stream does not create
    // folders.
    std::ofstream(std::string(argv[1]) + "/" + name + ".tflite", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  return 0;
}
