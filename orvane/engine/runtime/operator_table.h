#pragma once

// What the model reader knows of each operator kind, one row per kind: its
// name, TFLite code, options, operand count, how its options are read and how
// its operands' shapes are checked. Adding a kind is one row here (and one
// definition in the network).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvane/engine/runtime/flatbuffer_cursor.h"
#include "orvane/engine/runtime/model_reader.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

struct OperatorRow {
  OpKind kind;
  const char* name;
  int32_t builtin_code;   // tflite::kBuiltinCustom for a custom operator named `name`
  uint8_t options_type;   // expected BuiltinOptions tag, tflite::kNoOptions when none is read
  bool options_required;  // the defaults have no window, so the table must be there
  size_t inputs;           // 0: any number from 1 to kMaxOperands
  bool folded;             // computed by the reader from constants; never run
  // Reads the kind's builtin options table into *dst; null when it has none.
  // A failure names the option, its value and the range it must be in.
  Status (*read_options)(FlatbufferCursor& cursor, const flatbuffers::Table* options,
                         OperatorOptions* dst);
  // Reads a custom operator's option bytes into *dst; null for builtins.
  Status (*read_custom_options)(std::span<const uint8_t> options, OperatorOptions* dst);
  // Whether the operands' types and shapes agree; a failure (kBadGraph) names
  // the operand, its type or shape and what it should be. The graph is known
  // to be well indexed.
  Status (*check)(const Model& model, const Operator& op);
};

// The row of a builtin code (and custom name), or null when we do not read it.
const OperatorRow* FindOperatorRow(int32_t builtin_code, std::string_view custom_name);

// The row of `kind`.
const OperatorRow& RowOf(OpKind kind);

// A little-endian int32 at `src`.
int32_t LoadInt32(const uint8_t* src);

}  // namespace orvane::engine
