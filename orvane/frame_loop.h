#pragma once

namespace orvane {

// Prepares the process and gives every process-wide variable (filter.h) its
// first value. Reads and writes nothing on the standard streams.
void StartUp(int argc, char** argv);

// Answers requests from standard input until it ends (returns 0) or a request
// has an impossible size (writes the size message and returns 2).
int RunFrameLoop();

}  // namespace orvane
