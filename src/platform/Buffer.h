// Large numeric buffers: one contiguous block each, asked for in transparent huge pages
// and kept for reuse. On the virtual machines this runs on, the first touch of fresh
// memory costs more than the arithmetic done on it, so a buffer that is needed again at
// the same size or smaller is never given back and taken anew.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

namespace calibrella {

namespace detail {
// Blocks from this size on are aligned to a huge page and rounded up to whole ones; smaller
// ones come from malloc.
inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kSmallBlock = size_t{256} << 10;

void* AllocateLarge(size_t bytes);  // raises EOutOfMemory
// The system's part (posix/Buffer.cpp, windows/Buffer.cpp): a block of `rounded` bytes (a
// multiple of kHugePage) aligned to a huge page, backed by huge pages where the system
// offers them; nullptr when there is no memory. FreeLarge frees any block of AllocateLarge.
void* AllocateHugeAligned(size_t rounded);
void FreeLarge(void* p, size_t bytes);
// Hands the memory of a block from AllocateLarge beyond its first `keep` bytes back to the
// system where it can (whole huge pages); the block stays valid, and that part reads as
// unspecified values afterwards.
void DiscardTail(void* p, size_t keep, size_t bytes);
}  // namespace detail

template <typename T>
class LargeBuffer {
 public:
  LargeBuffer() = default;
  ~LargeBuffer() { Release(); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  LargeBuffer(LargeBuffer&& o) noexcept { Swap(o); }
  LargeBuffer& operator=(LargeBuffer&& o) noexcept {
    if (this != &o) {
      Release();
      Swap(o);
    }
    return *this;
  }

  // Makes room for n elements; their values are unspecified. Keeps the block when it
  // is already large enough.
  void Resize(size_t n) {
    if (n > capacity_) {
      Release();
      data_ = static_cast<T*>(detail::AllocateLarge(n * sizeof(T)));
      capacity_ = n;
    }
    size_ = n;
  }
  // Hands the memory beyond the first size() elements back to the system where it can;
  // the capacity stays, so a later Resize within it keeps the block.
  void DiscardUnused() {
    if (data_ != nullptr) detail::DiscardTail(data_, size_ * sizeof(T), capacity_ * sizeof(T));
  }
  void Release() {
    if (data_ != nullptr) detail::FreeLarge(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  void Swap(LargeBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace calibrella
