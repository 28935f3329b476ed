/*
 * Starts a child with posix_spawnp and passes bytes through pipes on its standard input and
 * output, blocking as it does so. Start records the process id and this side's pipe ends, where -1
 * means none. Terminate only signals and drains, so Wait must follow to reap the child; the
 * destructor does both.
 */
#include "tools/preview/subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace orvane::preview {
namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

Subprocess::~Subprocess() {
  // Wait resets pid_, so a child that was already reaped is not signalled.
  if (pid_ >= 0) Terminate();
  Wait();
}

bool Subprocess::Start(const std::vector<std::string>& argv, Stream in, Stream out,
                       std::string* error) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of other children, where a stray copy of a write end would hide
  // the end of the data. The dup2 copies do not carry the flag.
  if ((in == Stream::kPipe && pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (out == Stream::kPipe && pipe2(out_pipe, O_CLOEXEC) != 0)) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in == Stream::kPipe) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  if (out == Stream::kPipe) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored SIGPIPE is inherited across exec, so the child gets the default action back.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  CloseFd(&in_pipe[0]);
  // While this side held the child's write end open, Read would never see the end of the output.
  CloseFd(&out_pipe[1]);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  // posix_spawnp returns the error number, so errno is not used here.
  if (spawned != 0) {
    pid_ = -1;
    CloseFd(&in_);
    CloseFd(&out_);
    *error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return false;
  }
  return true;
}

bool Subprocess::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A pipe may take only part of the data. With SIGPIPE at its default action, writing to a
    // child that has gone ends this process before false can be returned.
    const ssize_t n = write(in_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Subprocess::Read(void* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(out_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    // An end in the middle of a block also gives false, with `data` partly filled.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string Subprocess::ReadToEnd() {
  std::string text;
  ReadUntilEnd(&text);
  return text;
}

void Subprocess::ReadUntilEnd(std::string* text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (text != nullptr) text->append(buffer, static_cast<size_t>(n));
  }
}

void Subprocess::CloseInput() { CloseFd(&in_); }

void Subprocess::Terminate() {
  if (pid_ >= 0) kill(pid_, SIGTERM);
  // Reading on spares the child failed writes (and their messages) while it
  // winds down.
  if (out_ >= 0) ReadUntilEnd(nullptr);
}

int Subprocess::Wait() {
  // Closing comes before waiting: a child blocked on either pipe would otherwise never exit, and
  // waitpid would not return.
  CloseFd(&in_);
  CloseFd(&out_);
  if (pid_ < 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::preview
