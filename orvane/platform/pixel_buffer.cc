/*
 * Keeps pictures in memory that a buffer either owns or merely wraps, and owner_ tells the two
 * apart: it holds the allocator that must take the memory back, or null for wrapped memory. Create
 * allocates padded rows, CreateWithBytes and Rewrap borrow someone else's, and CopyToOwnMemory
 * turns a borrowing buffer into an owning one. Lock and Unlock only count; base_address() consults
 * those counts. Failed allocations surface as null or false, not as exceptions.
 */
#include "orvane/platform/pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace orvane::platform {
namespace {

constexpr size_t kRowAlignment = 64;

// The C library's aligned heap.
class HeapAllocator final : public PixelBufferAllocator {
 public:
  // aligned_alloc wants a size that is a multiple of the alignment; whole padded rows always give
  // one.
  void* Allocate(size_t size) override { return std::aligned_alloc(kRowAlignment, size); }
  void Deallocate(void* memory) override { std::free(memory); }
};

// Never destroyed: buffers that globals of other files hold give their memory
// back during static destruction, which runs in no set order across files.
PixelBufferAllocator* Heap() {
  static PixelBufferAllocator* const heap = new HeapAllocator;
  return heap;
}

PixelBufferAllocator* default_allocator = Heap();

// Bytes per row rounded up to kRowAlignment; 0 when the size overflows.
size_t PaddedRowBytes(size_t width, PixelFormat format) {
  const size_t bpp = BytesPerPixel(format);
  // Leaves room for the padding as well, so that the sum in the next line cannot wrap.
  if (width > (std::numeric_limits<size_t>::max() - kRowAlignment) / bpp) return 0;
  // A BGRA row of 100 pixels has 400 bytes: (400 + 63) / 64 is 7, so the row takes 448.
  return (width * bpp + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

// Memory for `rows` rows of `row_bytes` from `allocator`; null when it overflows or fails.
uint8_t* AllocateRows(PixelBufferAllocator* allocator, size_t row_bytes, size_t rows) {
  // A row_bytes of 0 is PaddedRowBytes's sign of overflow, and testing it first also keeps the
  // division valid.
  if (row_bytes == 0 || rows > std::numeric_limits<size_t>::max() / row_bytes) return nullptr;
  return static_cast<uint8_t*>(allocator->Allocate(row_bytes * rows));
}

// Shares `buffer`; null, with the buffer deleted, when it is null or the
// share cannot be counted for lack of memory.
PixelBufferRef Share(std::unique_ptr<PixelBuffer> buffer) {
  if (buffer == nullptr) return nullptr;
  try {
    // If allocating the share count throws, `buffer` still owns the object, and its destructor
    // gives the pixels back.
    return PixelBufferRef(std::move(buffer));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

size_t BytesPerPixel(PixelFormat format) {
  return format == PixelFormat::kBGRA32 ? 4 : 1;
}

PixelBufferAllocator* SetDefaultPixelBufferAllocator(PixelBufferAllocator* allocator) {
  PixelBufferAllocator* previous = default_allocator;
  default_allocator = allocator != nullptr ? allocator : Heap();
  return previous;
}

PixelBufferRef PixelBuffer::Create(size_t width, size_t height, PixelFormat format) {
  if (width == 0 || height == 0) return nullptr;
  const size_t row_bytes = PaddedRowBytes(width, format);
  uint8_t* base = AllocateRows(default_allocator, row_bytes, height);
  if (base == nullptr) return nullptr;
  std::unique_ptr<PixelBuffer> buffer;
  try {
    buffer.reset(new PixelBuffer(width, height, format, row_bytes, base, default_allocator));
  } catch (const std::bad_alloc&) {
    // No PixelBuffer exists yet to own the pixels, so they are given back here by hand.
    default_allocator->Deallocate(base);
    return nullptr;
  }
  return Share(std::move(buffer));
}

PixelBufferRef PixelBuffer::CreateWithBytes(size_t width, size_t height, PixelFormat format,
                                            size_t bytes_per_row, uint8_t* base) {
  // Dividing instead of multiplying the width avoids overflow; spare bytes at the end of a row are
  // accepted.
  if (width > bytes_per_row / BytesPerPixel(format)) return nullptr;
  try {
    return Share(std::unique_ptr<PixelBuffer>(
        new PixelBuffer(width, height, format, bytes_per_row, base, nullptr)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PixelBuffer::PixelBuffer(size_t width, size_t height, PixelFormat format, size_t bytes_per_row,
                         uint8_t* base, PixelBufferAllocator* owner)
    : width_(width),
      height_(height),
      format_(format),
      bytes_per_row_(bytes_per_row),
      base_(base),
      owner_(owner) {}

PixelBuffer::~PixelBuffer() {
  if (owner_ != nullptr) owner_->Deallocate(base_);
}

bool PixelBuffer::Lock(uint32_t flags) {
  ++(flags == kPixelBufferLockReadOnly ? read_only_locks_ : read_write_locks_);
  return true;
}

bool PixelBuffer::Unlock(uint32_t flags) {
  int& locks = flags == kPixelBufferLockReadOnly ? read_only_locks_ : read_write_locks_;
  // Each kind of lock has its own count, so a read-only unlock cannot end a read-write lock.
  if (locks == 0) return false;
  --locks;
  return true;
}

void PixelBuffer::Rewrap(size_t width, size_t height, size_t bytes_per_row, uint8_t* base) {
  // Memory of its own, as after CopyToOwnMemory, goes back before the buffer starts to borrow;
  // lock counts and format carry over.
  if (owner_ != nullptr) owner_->Deallocate(base_);
  owner_ = nullptr;
  width_ = width;
  height_ = height;
  bytes_per_row_ = bytes_per_row;
  base_ = base;
}

bool PixelBuffer::CopyToOwnMemory() {
  if (owner_ != nullptr || base_ == nullptr) return base_ != nullptr;
  const size_t row_bytes = PaddedRowBytes(width_, format_);
  uint8_t* own = height_ == 0 ? nullptr : AllocateRows(default_allocator, row_bytes, height_);
  if (own != nullptr) {
    const size_t used = width_ * BytesPerPixel(format_);
    for (size_t y = 0; y < height_; ++y) {
      // Row by row, since the two strides may differ; only the pixels are copied, not the padding.
      std::memcpy(own + y * row_bytes, base_ + y * bytes_per_row_, used);
    }
    owner_ = default_allocator;
    bytes_per_row_ = row_bytes;
  }
  // Runs on failure too: the buffer then has no memory, rather than pointing at bytes their owner
  // may reuse.
  base_ = own;
  return own != nullptr;
}

}  // namespace orvane::platform
