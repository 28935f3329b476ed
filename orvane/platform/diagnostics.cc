#include "orvane/platform/diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "orvane/engine/one_line.h"

namespace orvane::platform {

void WriteDiagnosticLine(std::string_view message) {
  constexpr std::string_view kPrefix = "orvane: ";
  // Most lines fit the stack, so that a line about missing memory needs none;
  // a longer one that finds no heap either is cut at a character boundary.
  char stack_line[1024];
  std::string heap_line;
  char* line = stack_line;
  size_t room = sizeof(stack_line);
  const size_t whole = kPrefix.size() + message.size() + 1;
  if (whole > room) {
    try {
      heap_line.resize(whole);
      line = heap_line.data();
      room = whole;
    } catch (const std::bad_alloc&) {
    }
  }
  size_t kept = std::min(message.size(), room - kPrefix.size() - 1);
  while (kept > 0 && kept < message.size() &&
         (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80) {
    --kept;
  }
  size_t length = kPrefix.copy(line, kPrefix.size());
  engine::CopyAsOneLine(message.substr(0, kept), line + length);
  length += kept;
  line[length++] = '\n';
  while (write(STDERR_FILENO, line, length) < 0 && errno == EINTR) {
  }
}

}  // namespace orvane::platform
