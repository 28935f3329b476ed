#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "clients/cpp/subprocess.h"

namespace orvane::testing {

// How a test host feeds a child.
struct Feed {
  std::vector<std::string> pieces;      // written one after another, then stdin is closed
  std::chrono::milliseconds pause{0};   // between two pieces
  bool from_file = false;               // stdin is a regular file holding all pieces
  bool close_output_first = false;      // the host closes its end of stdout before writing
};

// How a child starts, beyond its arguments.
struct Launch {
  int stdin_fd = -1;              // stdin: this descriptor when not -1, else a pipe
  uint64_t address_space = 0;     // > 0: the child's RLIMIT_AS in bytes, set by prlimit(1)
  int pipe_bytes = 0;             // > 0: the stdin and stdout pipes get this size first
  bool nonblocking_out = false;   // the child's stdout starts non-blocking
  bool keep_out_writer = false;   // the host keeps the writing end of the child's stdout
                                  // (Child only: with RunChild the output would never end)
};

struct ChildResult {
  std::string out;
  std::string err;
  int exit_status = -1;     // -1 when the child did not exit normally
  int64_t input_read = -1;  // with from_file: the file offset the child left
};

// A child process with its standard streams on pipes (the client library's
// helper), read with a patience for tests that must not hang.
class Child {
 public:
  // Starts `path` with `argv` (argv[0] included); stdin is `stdin_fd` when it
  // is not -1, else a pipe. False with a message in *error when it cannot start.
  bool Start(const std::string& path, const std::vector<std::string>& argv, int stdin_fd,
             std::string* error);
  bool Start(const std::string& path, const std::vector<std::string>& argv, const Launch& launch,
             std::string* error);
  ~Child();

  int in() const { return process_.in(); }
  int out() const { return out_ >= 0 ? out_ : process_.out(); }
  int err() const { return process_.err(); }
  // The host's copy of the writing end of the child's stdout (keep_out_writer), else -1.
  int out_writer() const { return out_writer_; }
  void CloseIn() { process_.CloseInput(); }
  void CloseOut();

  // Reads exactly `count` bytes of stdout into *bytes; false when the output
  // ends first or nothing arrives for `patience`.
  bool ReadOut(size_t count, std::chrono::milliseconds patience, std::string* bytes);

  // Waits for the end; the exit status, or -1 when it did not exit normally.
  int Wait() { return process_.Wait(); }

 private:
  host::Subprocess process_;
  int out_ = -1;         // stdout's reading end when the test made that pipe itself
  int out_writer_ = -1;
};

// Starts `path` with `argv` (argv[0] included) and stdin, stdout and stderr on
// pipes, feeds it and collects everything it writes until it exits.
ChildResult RunChild(const std::string& path, const std::vector<std::string>& argv,
                     const Feed& feed, const Launch& launch = {});

// A request of the frame protocol: the header, then the payload.
std::string Request(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// An answer of the frame protocol.
struct Answer {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> mask;
};

// Splits `out` into answers; false when it does not end at an answer's end.
bool ParseAnswers(const std::string& out, std::vector<Answer>* answers);

}  // namespace orvane::testing
