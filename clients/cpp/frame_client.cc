#include "frame_client.h"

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
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Header words travel least significant byte first, whatever the host's order.
void PutWord(uint32_t word, uint8_t* dst) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(word >> (8 * i));
}

uint32_t GetWord(const uint8_t* src) {
  return uint32_t{src[0]} | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16 | uint32_t{src[3]} << 24;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

FrameClient::~FrameClient() { Wait(); }

bool FrameClient::Start(const std::string& program, const Options& options, std::string* error) {
  if (pid_ >= 0) {
    *error = "the filter has been started already";
    return false;
  }
  std::signal(SIGPIPE, SIG_IGN);
  int requests[2];
  int answers[2];
  if (pipe2(requests, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(answers, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(requests[0]);
    close(requests[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
  // The filter starts with SIGPIPE at its default, whatever the host ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::string accurate = "--accurate";
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  if (options.accurate) argv.push_back(accurate.data());
  argv.push_back(nullptr);
  const int spawned =
      posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(requests[0]);
  close(answers[1]);
  to_filter_ = requests[1];
  from_filter_ = answers[0];
  if (spawned != 0) {
    pid_ = -1;
    CloseFd(&to_filter_);
    CloseFd(&from_filter_);
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    return false;
  }
  if (options.send_ahead > 0) {
    slots_.assign(static_cast<size_t>(options.send_ahead), Request{});
    first_ = 0;
    queued_ = 0;
    closing_ = false;
    failed_ = false;
    writer_ = std::thread(&FrameClient::WriterLoop, this);
  }
  return true;
}

bool FrameClient::Send(uint32_t width, uint32_t height, const uint8_t* rgba) {
  const size_t size = size_t{width} * height * 4;
  if (slots_.empty()) return to_filter_ >= 0 && Write(width, height, rgba);

  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_ < slots_.size() || failed_; });
  if (failed_ || closing_) return false;
  // The writer never touches the free slot after the queue, so it is filled
  // without the lock.
  Request& slot = slots_[(first_ + queued_) % slots_.size()];
  lock.unlock();
  slot.width = width;
  slot.height = height;
  slot.rgba.assign(rgba, rgba + size);
  lock.lock();
  ++queued_;
  changed_.notify_all();
  return true;
}

bool FrameClient::Receive(Mask* mask) {
  uint8_t header[8];
  if (from_filter_ < 0 || !ReadAll(from_filter_, header, sizeof(header))) return false;
  mask->width = GetWord(header);
  mask->height = GetWord(header + 4);
  mask->data.resize(size_t{mask->width} * mask->height);
  return ReadAll(from_filter_, mask->data.data(), mask->data.size());
}

void FrameClient::CloseInput() {
  if (slots_.empty()) {
    CloseFd(&to_filter_);
    return;
  }
  std::lock_guard lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

int FrameClient::Wait() {
  // Closing the answers first means the filter can never block on a full
  // answer pipe while the writer is still sending it pictures.
  CloseFd(&from_filter_);
  CloseInput();
  if (writer_.joinable()) writer_.join();
  slots_.clear();
  if (pid_ < 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One request: the header, then the pixels.
bool FrameClient::Write(uint32_t width, uint32_t height, const uint8_t* rgba) {
  uint8_t header[8];
  PutWord(width, header);
  PutWord(height, header + 4);
  return WriteAll(to_filter_, header, sizeof(header)) &&
         WriteAll(to_filter_, rgba, size_t{width} * height * 4);
}

// Sends the queued pictures in order until CloseInput, then closes the
// filter's input. A failed write drops the queue and fails later Sends.
void FrameClient::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return queued_ > 0 || closing_; });
    if (queued_ == 0) break;
    const Request& request = slots_[first_];
    lock.unlock();
    const bool sent = Write(request.width, request.height, request.rgba.data());
    lock.lock();
    first_ = (first_ + 1) % slots_.size();
    --queued_;
    if (!sent) {
      failed_ = true;
      queued_ = 0;
    }
    changed_.notify_all();
    if (!sent) break;
  }
  lock.unlock();
  CloseFd(&to_filter_);
}

}  // namespace orvane::host
