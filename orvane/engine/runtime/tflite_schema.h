#pragma once

// The parts of TFLite's flatbuffer schema that the model reader uses: the
// vtable slot of each field it reads and the enum values it understands. The
// operator codes and options tags of the kinds it reads are with each kind
// (operator_kinds.h, operator_table.cc).

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>

namespace orvane::engine::tflite {

using flatbuffers::voffset_t;

// The vtable slot of field number `id` in a table.
constexpr voffset_t Field(int id) { return static_cast<voffset_t>(4 + 2 * id); }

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
constexpr voffset_t kTensorName = Field(3);
constexpr voffset_t kTensorSparsity = Field(6);
// table SparsityParameters
constexpr voffset_t kSparsityTraversalOrder = Field(0);
constexpr voffset_t kSparsityBlockMap = Field(1);
constexpr voffset_t kSparsityDimMetadata = Field(2);
// table DimensionMetadata
constexpr voffset_t kDimFormat = Field(0);
constexpr voffset_t kDimDenseSize = Field(1);
constexpr voffset_t kDimSegmentsType = Field(2);
constexpr voffset_t kDimSegments = Field(3);
constexpr voffset_t kDimIndicesType = Field(4);
constexpr voffset_t kDimIndices = Field(5);
// table Int32Vector, Uint16Vector, Uint8Vector
constexpr voffset_t kIndexVectorValues = Field(0);
// enum DimensionType
constexpr int8_t kDimensionDense = 0;
constexpr int8_t kDimensionSparseCsr = 1;
// union SparseIndexVector
constexpr uint8_t kInt32Vector = 1;
constexpr uint8_t kUint16Vector = 2;
constexpr uint8_t kUint8Vector = 3;
// table Buffer
constexpr voffset_t kBufferData = Field(0);
// table Operator
constexpr voffset_t kOperatorOpcodeIndex = Field(0);
constexpr voffset_t kOperatorInputs = Field(1);
constexpr voffset_t kOperatorOutputs = Field(2);
constexpr voffset_t kOperatorOptionsType = Field(3);
constexpr voffset_t kOperatorOptions = Field(4);
constexpr voffset_t kOperatorCustomOptions = Field(5);

// enum BuiltinOperator: the code of every custom operator. The codes of the
// builtins we read are in their rows of operator_kinds.h.
constexpr int32_t kBuiltinCustom = 32;

// union BuiltinOptions: no options. The tags of the tables we read are in
// operator_table.cc, with their readers.
constexpr uint8_t kNoOptions = 0;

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
constexpr size_t kTransposeConvBiasOptionBytes = 12;
constexpr int32_t kCustomPaddingSame = 1;
constexpr int32_t kCustomPaddingValid = 2;

}  // namespace orvane::engine::tflite
