#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::platform {

// Four-character codes of the pixel formats we support.
enum class PixelFormat : uint32_t {
  kBGRA32 = 0x42475241,         // "BGRA": bytes blue, green, red, alpha
  kOneComponent8 = 0x4C303038,  // "L008": one byte per pixel
};

// Flags of PixelBuffer::Lock and Unlock; an unlock passes the flags of its lock.
enum PixelBufferLockFlags : uint32_t {
  kPixelBufferLockReadWrite = 0,
  kPixelBufferLockReadOnly = 1,
};

// Where the memory of created pixel buffers comes from. The process has one
// default allocator; SetDefaultPixelBufferAllocator replaces it.
class PixelBufferAllocator {
 public:
  virtual ~PixelBufferAllocator() = default;
  // Returns `size` bytes aligned to 64, or null when there is no memory.
  virtual void* Allocate(size_t size) = 0;
  virtual void Deallocate(void* memory) = 0;
};

// Installs `allocator` (null: the C library's) and returns the one it replaces.
// Buffers keep the allocator that made them; it must outlive them.
PixelBufferAllocator* SetDefaultPixelBufferAllocator(PixelBufferAllocator* allocator);

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// A picture in memory: width x height pixels of one format, rows bytes_per_row
// apart. The memory is reachable through base_address() only while the buffer
// is locked. Not thread-safe.
class PixelBuffer {
 public:
  // Creates a buffer with memory of its own from the default allocator, rows
  // padded to a multiple of 64 bytes. Null when a side is 0 or there is no memory.
  static PixelBufferRef Create(size_t width, size_t height, PixelFormat format);

  // Wraps memory owned by someone else, without copying. `base` may be null (a
  // buffer without memory). Null when bytes_per_row is too small for the width
  // or there is no memory.
  static PixelBufferRef CreateWithBytes(size_t width, size_t height, PixelFormat format,
                                        size_t bytes_per_row, uint8_t* base);

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  size_t bytes_per_row() const { return bytes_per_row_; }
  PixelFormat format() const { return format_; }

  // Bracket every access to the memory. Locks nest; an unlock must pass the
  // flags of a lock still held, else it returns false and changes nothing.
  bool Lock(uint32_t flags);
  bool Unlock(uint32_t flags);
  bool locked() const { return read_only_locks_ + read_write_locks_ > 0; }

  // The first byte of the first row while locked; null when unlocked or when
  // the buffer has no memory.
  uint8_t* base_address() const { return locked() ? base_ : nullptr; }

  // Points a wrapping buffer at other memory of the same format; the owner of
  // the wrapped memory uses it to show a new picture in the same object.
  void Rewrap(size_t width, size_t height, size_t bytes_per_row, uint8_t* base);

  // Gives a wrapping buffer a copy of its memory of its own, so that it stays
  // valid after the wrapped memory is reused. False when there is no memory.
  bool CopyToOwnMemory();

 private:
  PixelBuffer(size_t width, size_t height, PixelFormat format, size_t bytes_per_row,
              uint8_t* base, PixelBufferAllocator* owner);

  size_t width_;
  size_t height_;
  PixelFormat format_;
  size_t bytes_per_row_;
  uint8_t* base_;
  PixelBufferAllocator* owner_;  // null for wrapped memory
  int read_only_locks_ = 0;
  int read_write_locks_ = 0;
};

// Bytes per pixel of `format`.
size_t BytesPerPixel(PixelFormat format);

}  // namespace orvane::platform
