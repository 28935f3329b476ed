#pragma once

// A child process with its standard streams on pipes: start, write all, read
// exactly, close the input, wait, end. Used by FrameClient and by hosts that
// run other programs (a decoder, an encoder) next to the filter. POSIX and
// the C++20 library only; it travels with frame_client.h and .cc.
//
// Start makes the host process ignore SIGPIPE, so that a write to a child
// that has ended fails instead of ending the host; the child starts with
// SIGPIPE at its default.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::host {

// Writes all `size` bytes to `fd`; false when the reader has gone.
bool WriteAll(int fd, const void* data, size_t size);

// Reads exactly `size` bytes from `fd`; false when the stream ends first.
bool ReadExactly(int fd, void* data, size_t size);

class Subprocess {
 public:
  enum class Stream { kInherit, kPipe };

  struct Options {
    Stream in = Stream::kPipe;
    Stream out = Stream::kPipe;
    Stream err = Stream::kInherit;
    int in_fd = -1;                  // with in = kInherit: the child's stdin when not -1
    int out_fd = -1;                 // with out = kInherit: the child's stdout when not -1
    int pipe_bytes = 0;              // > 0: the pipes get this size where the system allows
    bool own_process_group = false;  // Ctrl-C in the terminal reaches the host only
  };

  Subprocess() = default;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  // Ends the child as End does when it is still running.
  ~Subprocess();

  // Starts `program` (a path, or a name looked up in PATH) with `argv`
  // (argv[0] included). False with a message in *error.
  bool Start(const std::string& program, const std::vector<std::string>& argv,
             const Options& options, std::string* error);
  // Starts argv[0] with `argv`.
  bool Start(const std::vector<std::string>& argv, const Options& options, std::string* error) {
    return Start(argv.at(0), argv, options, error);
  }

  // Writes all `size` bytes to the child's input; false when it has gone.
  bool Write(const void* data, size_t size) { return in_ >= 0 && WriteAll(in_, data, size); }
  // Reads exactly `size` bytes of the child's output; false when it ends first.
  bool Read(void* data, size_t size) { return out_ >= 0 && ReadExactly(out_, data, size); }
  // The child's whole remaining output.
  std::string ReadToEnd();

  void CloseInput();
  void CloseOutput();
  void CloseError();
  // Reaps the child (closing the pipes still open): its exit status, or -1
  // when it did not exit normally or never started.
  int Wait();
  // Asks the child to end (SIGTERM) and drops its output until it has.
  void Terminate();
  // Terminate, then Wait.
  int End() {
    Terminate();
    return Wait();
  }

  pid_t pid() const { return pid_; }
  int in() const { return in_; }
  int out() const { return out_; }
  int err() const { return err_; }

 private:
  // Appends the output up to its end to *text, or drops it when text is null.
  void ReadUntilEnd(std::string* text);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace orvane::host
