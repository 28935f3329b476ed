#pragma once

// The host's side of orvane's frame protocol: start the filter as a child
// process, write requests to its standard input, read answers from its
// standard output. A host that writes several requests ahead must read
// answers at the same time (for example Send on one thread, Receive on
// another), or both processes can end up waiting for each other.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::host {

// One answer: a mask of width x height bytes, rows back to back; 0 x 0 when
// the filter could not make a mask for that picture.
struct Mask {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
};

class FrameClient {
 public:
  FrameClient() = default;
  FrameClient(const FrameClient&) = delete;
  FrameClient& operator=(const FrameClient&) = delete;
  ~FrameClient();

  // Starts `program` with `args` (not counting the program itself). False with
  // a message in *error when it cannot start.
  bool Start(const std::string& program, const std::vector<std::string>& args, std::string* error);

  // Writes one request: a width x height RGBA picture, rows of width * 4 bytes.
  // Blocks while the pipe is full. False when the filter has gone.
  bool Send(uint32_t width, uint32_t height, const uint8_t* rgba);

  // Reads the next answer into *mask, reusing its memory. False when the
  // filter's output ended first.
  bool Receive(Mask* mask);

  // Tells the filter that no more requests come; it answers what it has and ends.
  void CloseInput();

  // Waits for the filter to end: its exit status, or -1 when it did not exit.
  int Wait();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_filter_ = -1;
  int from_filter_ = -1;
};

}  // namespace orvane::host
