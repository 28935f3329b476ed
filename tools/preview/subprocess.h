#pragma once

// Child processes for the preview tool's decoder, encoder and probe: started
// from PATH in a process group of their own (so that Ctrl-C in the terminal
// reaches the tool alone, which then ends them in order), with standard
// input or output on a pipe.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::preview {

class Subprocess {
 public:
  enum class Stream { kInherit, kPipe };

  Subprocess() = default;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  // Ends the child as Terminate and Wait do when it is still running.
  ~Subprocess();

  // Starts argv[0] with `argv`. False with a message in *error.
  bool Start(const std::vector<std::string>& argv, Stream in, Stream out, std::string* error);

  // Writes all `size` bytes to the child's input; false when it has gone.
  bool Write(const void* data, size_t size);
  // Reads exactly `size` bytes of the child's output; false when it ends first.
  bool Read(void* data, size_t size);
  // The child's whole remaining output.
  std::string ReadToEnd();

  void CloseInput();
  // Asks the child to end (SIGTERM) and drops its output until it has.
  void Terminate();
  // Reaps the child: its exit status, or -1 when it did not exit normally.
  int Wait();

 private:
  // Appends the output up to its end to *text, or drops it when text is null.
  void ReadUntilEnd(std::string* text);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace orvane::preview
