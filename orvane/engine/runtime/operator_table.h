#pragma once

// What the model reader knows of each operator kind: the rows of
// operator_kinds.h as a table, with the options readers and shape checks they
// name (operator_table.cc). operator_kinds.h says what adding a kind takes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "orvane/engine/runtime/flatbuffer_cursor.h"
#include "orvane/engine/runtime/model_reader.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

// How a kind's options are read: from its builtin options table, or from a
// custom operator's option bytes, or not at all.
struct OptionsReader {
  uint8_t type;   // expected BuiltinOptions tag, tflite::kNoOptions when none is read
  bool required;  // the defaults have no window, so the table must be there
  // Reads the kind's builtin options table into *dst; null when it has none.
  // A failure names the option, its value and the range it must be in.
  Status (*read)(FlatbufferCursor& cursor, const flatbuffers::Table* options, OperatorOptions* dst);
  // Reads a custom operator's option bytes into *dst; null for builtins.
  Status (*read_custom)(std::span<const uint8_t> options, OperatorOptions* dst);
};

struct OperatorRow {
  OpKind kind;
  const char* name;
  int32_t builtin_code;  // tflite::kBuiltinCustom for a custom operator named `name`
  size_t inputs;         // 0: any number from 1 to kMaxOperands
  OptionsReader options;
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
