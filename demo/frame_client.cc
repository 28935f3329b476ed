/*
 * Starts a filter program on two pipes and trades pictures for masks with it, each message being
 * two 32-bit words for the size and then the pixel bytes. Send and Receive block the calling
 * thread on those pipes after a successful Start. CloseInput gives the filter its end of input,
 * and Wait closes the answer pipe before it reaps the process. Both reset what they release to -1,
 * so a repeated call finds nothing left to close or reap.
 */
#include "demo/frame_client.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace orvane::host {
namespace {

// Writes all `size` bytes; false when the reader has gone.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes; false when the stream ends first.
bool ReadAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, so an answer cut off midway counts as a failure.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FrameClient::~FrameClient() {
  // The input is closed before the wait because waitpid blocks until the filter ends, and the end
  // of its input is what tells it that no more pictures come.
  CloseInput();
  Wait();
}

bool FrameClient::Start(const std::string& program, const std::vector<std::string>& args,
                        std::string* error) {
  // A filter that dies must not take the host with it when it writes next.
  std::signal(SIGPIPE, SIG_IGN);
  int requests[2];
  int answers[2];
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    *error = std::string("cannot make pipes: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Unlike posix_spawnp, this takes program as a path and does not search PATH.
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(requests[0]);
  // With this copy left open in the host, Receive would never see the end of the answers after the
  // filter exits.
  close(answers[1]);
  to_filter_ = requests[1];
  from_filter_ = answers[0];
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    return false;
  }
  return true;
}

bool FrameClient::Send(uint32_t width, uint32_t height, const uint8_t* rgba) {
  const uint32_t header[2] = {width, height};  // little-endian, as the filter reads it
  return WriteAll(to_filter_, header, sizeof(header)) &&
         WriteAll(to_filter_, rgba, size_t{width} * height * 4);
}

bool FrameClient::Receive(Mask* mask) {
  uint32_t header[2];
  if (!ReadAll(from_filter_, header, sizeof(header))) return false;
  mask->width = header[0];
  mask->height = header[1];
  // One byte per pixel, widened before multiplying: 640 x 360 gives 230400 bytes. A 0 x 0 answer
  // leaves data empty, and the read below then succeeds without touching the pipe.
  mask->data.resize(size_t{header[0]} * header[1]);
  return ReadAll(from_filter_, mask->data.data(), mask->data.size());
}

void FrameClient::CloseInput() {
  if (to_filter_ >= 0) close(to_filter_);
  to_filter_ = -1;
}

int FrameClient::Wait() {
  if (from_filter_ >= 0) close(from_filter_);
  from_filter_ = -1;
  if (pid_ < 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::host
