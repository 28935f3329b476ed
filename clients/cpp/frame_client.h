#pragma once

// The host's side of orvane's frame protocol: start the filter as a child
// process, write pictures to its standard input, read masks from its standard
// output. Four files (with subprocess.h and .cc), no dependency beyond POSIX
// and the C++20 library; copy the folder into a host as it is and build it
// with, for example:
//
//   c++ -std=c++20 -O2 -pthread host.cc frame_client.cc subprocess.cc -o host
//
// With orvane installed, CMake hosts use find_package(orvane-client) and the
// target orvane::client instead (#include <orvane/frame_client.h>).
//
// Lock-step use, one picture at a time:
//
//   orvane::host::FrameClient filter;
//   if (!filter.Start("orvane", {}, &error)) ...
//   filter.Send(width, height, rgba);
//   filter.Receive(&mask);
//
// Sending ahead: orvane reads the next picture only after its answer to the
// previous one has left, so a host that writes several pictures before it
// reads their masks must read while it writes, or both processes wait on each
// other for ever. With Options::send_ahead = N a writer thread of the client
// does the writing: Send copies the picture into one of N reusable slots and
// returns at once, and the caller may stay N pictures ahead of its Receive
// calls on one thread of its own.
//
// Start makes the host process ignore SIGPIPE, so that a write to a filter
// that has ended fails instead of ending the host.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.h"

namespace orvane::host {

// One answer: a mask of width x height bytes, rows from the top down, 0 for
// background to 255 for person. 0 x 0 and no bytes is the empty answer: the
// filter could not make a mask for that picture.
struct Mask {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
};

class FrameClient {
 public:
  struct Options {
    bool accurate = false;           // masks of the picture's own size (--accurate)
    int send_ahead = 0;              // > 0: pictures a writer thread may hold unsent
    bool own_process_group = false;  // Ctrl-C in the terminal reaches the host only
  };

  FrameClient() = default;
  FrameClient(const FrameClient&) = delete;
  FrameClient& operator=(const FrameClient&) = delete;
  // Ends the conversation as Wait does.
  ~FrameClient();

  // Starts `program` (a path, or a name looked up in PATH). False with a
  // message in *error when it cannot start.
  bool Start(const std::string& program, const Options& options, std::string* error);

  // Sends one picture of width x height RGBA pixels, rows of width * 4 bytes;
  // valid sides are 1 to 4096, and the filter ends with status 2 on others.
  // Without send-ahead it blocks until the pipe has taken the picture; with
  // it, only while every slot is taken. False when the filter has gone.
  bool Send(uint32_t width, uint32_t height, const uint8_t* rgba);

  // Reads the next answer into *mask, reusing its memory. False when the
  // filter's output ended first.
  bool Receive(Mask* mask);

  // No more pictures: the filter answers those already sent (the writer
  // thread sends its queue first), then ends. Returns at once.
  void CloseInput();

  // Ends the conversation: drops answers not yet received, closes the input
  // and reaps the filter. Its exit status (0 at the end of its input, 2 after
  // a size it rejected), or -1 when it did not exit normally or never started.
  int Wait();

  pid_t pid() const { return process_.pid(); }

 private:
  struct Request {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
  };

  bool Write(uint32_t width, uint32_t height, const uint8_t* rgba);
  void WriterLoop();

  Subprocess process_;  // the writer (thread) owns its input, Receive its output

  // Send-ahead: a ring of reusable slots between Send and the writer thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> slots_;
  size_t first_ = 0;  // the slot the writer sends next
  size_t queued_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  std::thread writer_;
};

}  // namespace orvane::host
