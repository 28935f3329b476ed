/*
 * Hands out tables and strings from a flatbuffer once FlatBuffers' verifier has accepted the bytes
 * they occupy. SubTable and TableElement both end in TableAt, which follows one stored offset and
 * checks the table it leads to. All calls share one verifier, so the table limit counts over the
 * cursor's whole life.
 */
#include "orvane/engine/runtime/flatbuffer_cursor.h"

namespace orvane::engine {

namespace {

flatbuffers::Verifier::Options VerifierOptions(size_t max_tables) {
  flatbuffers::Verifier::Options options;
  options.max_tables = static_cast<flatbuffers::uoffset_t>(max_tables);
  return options;
}

}  // namespace

Status Malformed(const char* what) { return {ErrorCode::kMalformed, what}; }

FlatbufferCursor::FlatbufferCursor(std::span<const uint8_t> bytes, size_t max_tables)
    : bytes_(bytes), verifier_(bytes.data(), bytes.size(), VerifierOptions(max_tables)) {}

bool FlatbufferCursor::TableAt(const uint8_t* offset_position, const Table** dst) {
  const uoffset_t offset =
      verifier_.VerifyOffset(static_cast<size_t>(offset_position - bytes_.data()));
  // VerifyOffset yields 0 when the stored offset is itself outside the buffer or leads out of it.
  if (offset == 0) return false;
  const auto* table = reinterpret_cast<const Table*>(offset_position + offset);
  if (!table->VerifyTableStart(verifier_)) return false;
  // The schema has a fixed depth, so the verifier's depth count is not needed.
  verifier_.EndTable();
  *dst = table;
  return true;
}

bool FlatbufferCursor::SubTable(const Table* table, voffset_t field, const Table** dst) {
  *dst = nullptr;
  const uint8_t* position = table->GetAddressOf(field);
  return position == nullptr || TableAt(position, dst);
}

bool FlatbufferCursor::StringField(const Table* table, voffset_t field, std::string_view* dst) {
  *dst = {};
  if (!table->VerifyOffset(verifier_, field)) return false;
  const auto* string = table->GetPointer<const flatbuffers::String*>(field);
  // An absent string arrives here as null, which the verifier accepts, so dst stays empty.
  if (!verifier_.VerifyString(string)) return false;
  if (string != nullptr) *dst = {string->c_str(), string->size()};
  return true;
}

// Elements are offsets counted from their own slot, hence the slot's address is passed on; i must
// be below the vector's size.
bool FlatbufferCursor::TableElement(const Vec<uoffset_t>* vector, uoffset_t i, const Table** dst) {
  return TableAt(vector->Data() + size_t{i} * sizeof(uoffset_t), dst);
}

}  // namespace orvane::engine
