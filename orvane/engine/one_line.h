#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::engine {

// Copies `src` to `dst` (room for src.size() bytes) with every control
// character replaced by a space, so that a description stays one line. Needs
// no memory, so it serves messages about the lack of it.
inline void CopyAsOneLine(std::string_view src, char* dst) {
  for (const char c : src) {
    const auto byte = static_cast<unsigned char>(c);
    *dst++ = byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
}

// `text` with every control character replaced by a space.
inline std::string OneLine(std::string text) {
  CopyAsOneLine(text, text.data());
  return text;
}

}  // namespace orvane::engine
