#pragma once

// How the engine reports a failure: a code saying what kind of failure it is
// and a one-line message naming what failed, the offending value and the rule
// it broke. The model reader, the operator table, the network and the creation
// of the engine's parts all return one.

#include <string>
#include <string_view>
#include <utility>

namespace orvane::engine {

enum class ErrorCode {
  kOk = 0,
  kMalformed,    // the flatbuffer structure points outside the bytes or is inconsistent
  kBadIndex,     // a tensor, buffer or operator-code index is out of range
  kBadBuffer,    // constant data whose size does not match its tensor
  kBadGraph,     // shapes, types or operand order that an operator cannot have
  kUnsupported,  // a valid model using something this engine does not run
  kTooLarge,     // over one of the model reader's limits
  kOutOfMemory,  // an allocation failed; more memory may mend it
  kRuntime,      // XNNPACK refused or failed for another reason
};

// A short name for `code`, e.g. "malformed".
const char* ErrorCodeName(ErrorCode code);

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  Status(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  bool ok() const { return code_ == ErrorCode::kOk; }
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }

  // Adds context to a failure's message, e.g. "CONV_2D (operator 3): " before
  // or " (tensor 7)" after; success stays as it is.
  Status& Prepend(std::string_view context) {
    if (!ok()) message_.insert(0, context);
    return *this;
  }
  Status& Append(std::string_view context) {
    if (!ok()) message_ += context;
    return *this;
  }

 private:
  ErrorCode code_ = ErrorCode::kOk;
  std::string message_;
};

}  // namespace orvane::engine
