#pragma once

// Checked access to a flatbuffer held in untrusted bytes. Every table, scalar,
// vector and string is verified against the bytes before it is read; a
// false return means the bytes would be left, and the caller says which
// part of the model was damaged.

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "orvane/engine/runtime/model_reader.h"
#include "orvane/engine/status.h"

namespace orvane::engine {

// The status of bytes that do not hold what the schema says (kMalformed),
// naming the damaged part, e.g. "bad tensor table".
Status Malformed(const char* what);

class FlatbufferCursor {
 public:
  using Table = flatbuffers::Table;
  using uoffset_t = flatbuffers::uoffset_t;
  using voffset_t = flatbuffers::voffset_t;
  template <typename T>
  using Vec = flatbuffers::Vector<T>;

  // `max_tables` bounds the verifier's work on crafted files.
  FlatbufferCursor(std::span<const uint8_t> bytes, size_t max_tables);

  std::span<const uint8_t> bytes() const { return bytes_; }

  // Each returns false when the bytes it would read leave the buffer.
  // The table whose offset is stored at `offset_position`.
  bool TableAt(const uint8_t* offset_position, const Table** dst);
  // A sub-table field; *dst is null when the field is absent.
  bool SubTable(const Table* table, voffset_t field, const Table** dst);
  template <typename T>
  bool ScalarField(const Table* table, voffset_t field, T default_value, T* dst) {
    if (!table->VerifyField<T>(verifier_, field, sizeof(T))) return false;
    *dst = table->GetField<T>(field, default_value);
    return true;
  }
  // A vector field; *dst is null when the field is absent.
  template <typename T>
  bool VectorField(const Table* table, voffset_t field, const Vec<T>** dst) {
    *dst = nullptr;
    if (!table->VerifyOffset(verifier_, field)) return false;
    *dst = table->GetPointer<const Vec<T>*>(field);
    return verifier_.VerifyVector(*dst);
  }
  // A string field; empty when absent.
  bool StringField(const Table* table, voffset_t field, std::string_view* dst);
  // Element `i` of a vector of tables.
  bool TableElement(const Vec<uoffset_t>* vector, uoffset_t i, const Table** dst);

 private:
  std::span<const uint8_t> bytes_;
  flatbuffers::Verifier verifier_;
};

}  // namespace orvane::engine
