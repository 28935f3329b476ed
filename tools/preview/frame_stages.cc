/*
 * Passes pictures from the reading thread to the loop, and from the loop to the composing thread,
 * by swapping buffers or lending a pointer. On the decoding side a fixed set of buffers circulates
 * between spare, being read into and ready. The composing side has a single slot for the next
 * frame and a count of frames written, which tells the loop when it may refill a frame. Each side
 * guards its state with one mutex, and reading, composing and writing run outside it.
 */
#include "tools/preview/frame_stages.h"

#include <utility>

namespace orvane::preview {

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

DecodedFrames::DecodedFrames(size_t size, int depth, bool live)
    : depth_(live ? 1 : depth), live_(live) {
  // One buffer more than may wait: at a depth of 2 there are 3, one being read into and two ready
  // or spare. So ReadAll finds a spare whenever ready_ has room.
  for (int i = 0; i <= depth_; ++i) spare_.push_back(std::vector<uint8_t>(size));
}

void DecodedFrames::ReadAll(FrameReader* reader) {
  std::vector<uint8_t> reading;
  {
    std::lock_guard lock(mutex_);
    reading.swap(spare_.back());
    spare_.pop_back();
  }
  while (reader->Read(reading.data(), reading.size())) {
    std::unique_lock lock(mutex_);
    if (live_ && !ready_.empty()) {  // the one not taken in time goes
      spare_.push_back(std::move(ready_.front().rgba));
      ready_.pop_front();
      ++dropped_;
    }
    // Live this passes at once, since the frame that waited has just been dropped.
    changed_.wait(lock, [this] { return ready_.size() < size_t(depth_) || stopped_; });
    if (stopped_) break;
    ready_.emplace_back();
    ready_.back().rgba.swap(reading);
    ready_.back().read_at = Clock::now();
    reading.swap(spare_.back());
    spare_.pop_back();
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

Got DecodedFrames::Take(Frame* frame, bool wait, const volatile std::sig_atomic_t& stop) {
  std::unique_lock lock(mutex_);
  // Wakes every 50 ms to look at `stop`, which a signal handler sets without notifying changed_.
  while (wait && ready_.empty() && !ended_ && stop == 0) {
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (ready_.empty()) return ended_ || stop != 0 ? Got::kEnd : Got::kNone;
  // The caller's old buffer goes to spare_ and is read into later, so *frame must come with a
  // buffer of full frame size.
  frame->rgba.swap(ready_.front().rgba);
  frame->read_at = ready_.front().read_at;
  spare_.push_back(std::move(ready_.front().rgba));
  ready_.pop_front();
  changed_.notify_all();
  return Got::kFrame;
}

void DecodedFrames::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

int64_t DecodedFrames::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

ComposeStage::ComposeStage(FrameWriter* writer, bool yuv, Compositor* compositor, StageTimes* times,
                           std::function<void(int64_t)> on_frame)
    : writer_(writer),
      compositor_(compositor),
      times_(times),
      on_frame_(std::move(on_frame)),
      out_(compositor->output_size()),
      yuv_(yuv ? I420Size(compositor->output_width(), compositor->output_height()) : 0),
      thread_([this] { Work(); }) {}

void ComposeStage::Hand(const Frame* frame, host::Mask* mask) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_ == nullptr || failed_; });
  if (failed_) return;
  pending_ = frame;
  pending_mask_.data.swap(mask->data);
  pending_mask_.width = mask->width;
  pending_mask_.height = mask->height;
  changed_.notify_all();
}

void ComposeStage::WaitDone(int64_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ >= count || failed_; });
}

void ComposeStage::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  // The destructor calls this again after an explicit Finish; by then the thread is no longer
  // joinable.
  if (thread_.joinable()) thread_.join();
}

int64_t ComposeStage::done() {
  std::lock_guard lock(mutex_);
  return done_;
}

bool ComposeStage::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

void ComposeStage::Work() {
  host::Mask mask;
  for (;;) {
    const Frame* frame = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return pending_ != nullptr || finishing_; });
      // A frame handed over before Finish is still written: finishing_ ends the loop only once the
      // slot is empty.
      if (pending_ == nullptr || failed_) return;
      frame = pending_;
      mask.data.swap(pending_mask_.data);
      mask.width = pending_mask_.width;
      mask.height = pending_mask_.height;
      pending_ = nullptr;
      changed_.notify_all();
    }
    Clock::time_point start = Clock::now();
    compositor_->Compose(frame->rgba.data(), mask, out_.data());
    times_->Add(Stage::kCompose, MsSince(start));
    start = Clock::now();
    bool written = false;
    if (yuv_.empty()) {
      written = writer_->Write(out_.data(), out_.size());
    } else {
      RgbaToI420(out_.data(), compositor_->output_width(), compositor_->output_height(),
                 yuv_.data());
      written = writer_->Write(yuv_.data(), yuv_.size());
    }
    times_->Add(Stage::kWrite, MsSince(start));
    times_->AddLatency(MsSince(frame->read_at));
    int64_t done = 0;
    {
      // Once done_ counts this frame the loop may refill it, so read_at had to be used before.
      std::lock_guard lock(mutex_);
      if (!written) failed_ = true;
      done = written ? ++done_ : done_;
      changed_.notify_all();
    }
    if (!written) return;
    // Runs without the lock, so a slow callback does not hold up Hand or done().
    on_frame_(done);
  }
}

}  // namespace orvane::preview
