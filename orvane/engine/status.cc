/*
 * Turns a status code into a fixed English phrase through one switch.
 */
#include "orvane/engine/status.h"

namespace orvane::engine {

// The result is a string literal, so it is never null, outlives the call and must not be freed.
const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kOk:
      return "ok";
    case ErrorCode::kMalformed:
      return "malformed";
    case ErrorCode::kBadIndex:
      return "index out of range";
    case ErrorCode::kBadBuffer:
      return "bad constant data";
    case ErrorCode::kBadGraph:
      return "inconsistent graph";
    case ErrorCode::kUnsupported:
      return "unsupported";
    case ErrorCode::kTooLarge:
      return "too large";
    case ErrorCode::kOutOfMemory:
      return "out of memory";
    case ErrorCode::kRuntime:
      return "runtime failure";
  }
  // Reached only by a value cast from outside the enum; with no default label, compilers can warn
  // when a new code lacks a case.
  return "unknown";
}

}  // namespace orvane::engine
