#pragma once

// The operator kinds the engine reads and runs, one row each:
//
//   X(kind, name, builtin code, inputs, options, check)
//
// kind          its OpKind enumerator: model_reader.h makes the enum of these
// name          as the model spells it; for a custom operator, its custom name
// builtin code  its code in TFLite's enum BuiltinOperator
// inputs        how many it takes; 0 for any number from 1 to kMaxOperands
// options       how its options are read: an OptionsReader of operator_table.cc
// check         how its operands' types and shapes are checked: a function of
//               operator_table.cc
//
// operator_table.cc expands the rows into the model reader's table, with the
// options readers and checks they name. Adding a kind is a row here and a
// case with its definer in graph_builder.cc, which the compiler asks for (as
// it does for a case in the tests' reference interpreter). A kind whose
// options or shapes none of operator_table.cc's readers and checks fits also
// takes one there, and its options fields in OperatorOptions.

// clang-format off
#define ORVANE_OPERATOR_KINDS(X)                                                                 \
  X(kAdd,             "ADD",               0,   2, kAddOptions,             CheckElementwise)    \
  X(kAveragePool2d,   "AVERAGE_POOL_2D",   1,   1, kPool2DOptions,          CheckPool2d)         \
  X(kConcatenation,   "CONCATENATION",     2,   0, kConcatenationOptions,   CheckConcatenation)  \
  X(kConv2d,          "CONV_2D",           3,   3, kConv2DOptions,          CheckConvolution)    \
  X(kDensify,         "DENSIFY",           124, 1, kNoOptions,              CheckDensify)        \
  X(kDepthToSpace,    "DEPTH_TO_SPACE",    5,   1, kDepthToSpaceOptions,    CheckDepthToSpace)   \
  X(kDepthwiseConv2d, "DEPTHWISE_CONV_2D", 4,   3, kDepthwiseConv2DOptions, CheckConvolution)    \
  X(kDequantize,      "DEQUANTIZE",        6,   1, kNoOptions,              CheckDequantize)     \
  X(kHardSwish,       "HARD_SWISH",        117, 1, kNoOptions,              CheckUnary)          \
  X(kLogistic,        "LOGISTIC",          14,  1, kNoOptions,              CheckUnary)          \
  X(kMaxPool2d,       "MAX_POOL_2D",       17,  1, kPool2DOptions,          CheckPool2d)         \
  X(kMean,            "MEAN",              40,  2, kReducerOptions,         CheckMean)           \
  X(kMul,             "MUL",               18,  2, kMulOptions,             CheckElementwise)    \
  X(kPad,             "PAD",               34,  2, kPadOptions,             CheckPad)            \
  X(kRelu,            "RELU",              19,  1, kNoOptions,              CheckUnary)          \
  X(kReshape,         "RESHAPE",           22,  0, kReshapeOptions,         CheckReshape)        \
  X(kResizeBilinear,  "RESIZE_BILINEAR",   23,  2, kResizeBilinearOptions,  CheckResizeBilinear) \
  X(kTransposeConvBias, "Convolution2DTransposeBias", tflite::kBuiltinCustom, 3,                 \
    kTransposeConvBiasOptions, CheckTransposeConvBias)
// clang-format on
