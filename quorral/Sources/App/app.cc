#include "quorral/Sources/App/app.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>

#include "quorral/Sources/App/quorral.h"

namespace {

// Writes the decimal digits of frame and a newline to standard output.
void WriteLine(uint32_t frame) {
  char line[11];  // ten digits and the newline
  char* end = std::to_chars(line, line + sizeof line - 1, frame).ptr;
  *end++ = '\n';
  for (const char* next = line; next < end;) {
    const ssize_t n = write(STDOUT_FILENO, next, static_cast<size_t>(end - next));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    next += n;
  }
}

}  // namespace

void App::main(std::span<const char* const> arguments) {
  if (arguments.size() != 2) {
    WriteLine(0);
    return;
  }
  // The argument is a file-system path; a relative one names a file from the
  // working directory.
  const std::filesystem::path location(arguments[1]);
  WriteLine(quorral(location).value_or(0));
}
