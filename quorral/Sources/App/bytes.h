// Four-character codes and big-endian integers as stored in QuickTime/ISO-BMFF files.
#ifndef QUORRAL_SOURCES_APP_BYTES_H_
#define QUORRAL_SOURCES_APP_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace media {

// A four-character code read as a big-endian 32-bit number ('tmcd' is 0x746D6364).
using FourCC = uint32_t;

// The code of a four-letter literal.
constexpr FourCC MakeFourCC(const char (&code)[5]) {
  return static_cast<FourCC>(static_cast<uint8_t>(code[0])) << 24 |
         static_cast<FourCC>(static_cast<uint8_t>(code[1])) << 16 |
         static_cast<FourCC>(static_cast<uint8_t>(code[2])) << 8 |
         static_cast<FourCC>(static_cast<uint8_t>(code[3]));
}

// Reads a big-endian unsigned integer of N bytes from the start of src_bytes.
template <size_t N>
constexpr uint64_t LoadBigEndian(std::span<const uint8_t, N> src_bytes) {
  static_assert(N <= 8);
  uint64_t value = 0;
  for (const uint8_t byte : src_bytes) value = value << 8 | byte;
  return value;
}

// The 16-, 32- and 64-bit fields of a box, at offset bytes into src_bytes.
inline uint16_t LoadBigEndian16(std::span<const uint8_t> src_bytes, size_t offset) {
  return static_cast<uint16_t>(LoadBigEndian(src_bytes.subspan(offset).first<2>()));
}
inline uint32_t LoadBigEndian32(std::span<const uint8_t> src_bytes, size_t offset) {
  return static_cast<uint32_t>(LoadBigEndian(src_bytes.subspan(offset).first<4>()));
}
inline uint64_t LoadBigEndian64(std::span<const uint8_t> src_bytes, size_t offset) {
  return LoadBigEndian(src_bytes.subspan(offset).first<8>());
}

}  // namespace media

#endif  // QUORRAL_SOURCES_APP_BYTES_H_
