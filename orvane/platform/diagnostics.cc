#include "orvane/platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvane::platform {

void WriteDiagnosticLine(std::string_view message) {
  constexpr std::string_view kPrefix = "orvane: ";
  std::string line;
  line.reserve(kPrefix.size() + message.size() + 1);
  line += kPrefix;
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7f ? ' ' : c;
  }
  line += '\n';
  while (write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

}  // namespace orvane::platform
