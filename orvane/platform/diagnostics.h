#pragma once

#include <string_view>

namespace orvane::platform {

// Writes "orvane: " + message + "\n" to standard error (file descriptor 2) in
// one write, outside the buffers of the standard streams. Control characters
// inside message become spaces, so the diagnostic stays one line. The result
// is not reported. Lines of up to about 1 KiB need no memory; a longer one
// that cannot get any is cut short.
void WriteDiagnosticLine(std::string_view message);

}  // namespace orvane::platform
