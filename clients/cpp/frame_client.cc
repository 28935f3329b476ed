#include "frame_client.h"

namespace orvane::host {
namespace {

// Header words travel least significant byte first, whatever the host's order.
void PutWord(uint32_t word, uint8_t* dst) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(word >> (8 * i));
}

uint32_t GetWord(const uint8_t* src) {
  return uint32_t{src[0]} | uint32_t{src[1]} << 8 | uint32_t{src[2]} << 16 | uint32_t{src[3]} << 24;
}

}  // namespace

FrameClient::~FrameClient() { Wait(); }

bool FrameClient::Start(const std::string& program, const Options& options, std::string* error) {
  if (process_.pid() >= 0) {
    *error = "the filter has been started already";
    return false;
  }
  std::vector<std::string> argv = {program};
  if (options.accurate) argv.emplace_back("--accurate");
  if (!process_.Start(program, argv,
                      {.in = Subprocess::Stream::kPipe,
                       .out = Subprocess::Stream::kPipe,
                       .own_process_group = options.own_process_group},
                      error)) {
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
  if (slots_.empty()) return Write(width, height, rgba);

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
  if (!process_.Read(header, sizeof(header))) return false;
  mask->width = GetWord(header);
  mask->height = GetWord(header + 4);
  mask->data.resize(size_t{mask->width} * mask->height);
  return process_.Read(mask->data.data(), mask->data.size());
}

void FrameClient::CloseInput() {
  if (slots_.empty()) {
    process_.CloseInput();
    return;
  }
  std::lock_guard lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

int FrameClient::Wait() {
  // Closing the answers first means the filter can never block on a full
  // answer pipe while the writer is still sending it pictures.
  process_.CloseOutput();
  CloseInput();
  if (writer_.joinable()) writer_.join();
  slots_.clear();
  return process_.Wait();
}

// One request: the header, then the pixels.
bool FrameClient::Write(uint32_t width, uint32_t height, const uint8_t* rgba) {
  uint8_t header[8];
  PutWord(width, header);
  PutWord(height, header + 4);
  return process_.Write(header, sizeof(header)) &&
         process_.Write(rgba, size_t{width} * height * 4);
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
  process_.CloseInput();
}

}  // namespace orvane::host
