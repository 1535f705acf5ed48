#pragma once

// memory/: memory for large arrays and buffers: page-backed growable arrays (pod_array.h), the
// keeper of written pages that arrays hand to the next buffers (page_reuse.h) and page advice
// (populate.h). Whoever wants pages kept passes a PageReuse in; nothing is switched on globally.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "memory/page_reuse.h"
#include "memory/populate.h"

namespace kesp {

// A growable array of plain values kept in one block. Small blocks come from malloc. Large blocks
// are mapped from the system and grow with mremap, which moves pages rather than copying them, so
// growing a mesh of hundreds of megabytes needs neither a copy nor twice the memory (malloc would
// serve many of them from its heaps, where growing copies). Large blocks ask for huge pages. An
// array made with a PageReuse leaves the written pages of its mapped block to it when released;
// the PageReuse must outlive the array.
template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  explicit PodArray(PageReuse* reuse) : reuse_(reuse) {}
  ~PodArray() { release(); }
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  PodArray(PodArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        mapped_(std::exchange(other.mapped_, 0)),
        reuse_(other.reuse_) {}
  PodArray& operator=(PodArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
    std::swap(reuse_, other.reuse_);
    return *this;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }
  // Keeps the first `count` elements (at most the size).
  void truncate(std::size_t count) {
    if (count < size_) size_ = count;
  }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  // Room for `extra` more elements; returns where they go. Call commit() after filling them.
  T* reserve_more(std::size_t extra) {
    if (capacity_ - size_ < extra) grow(size_ + extra);
    return data_ + size_;
  }
  void commit(std::size_t extra) { size_ += extra; }
  void push_back(const T& value) {
    *reserve_more(1) = value;
    ++size_;
  }
  void append(const T* values, std::size_t count) {
    if (count == 0) return;
    std::memcpy(reserve_more(count), values, count * sizeof(T));
    size_ += count;
  }

 private:
  // Blocks from this size on are mapped. Below it, growing copies, and each copy writes to fresh
  // pages, which on a virtual machine cost several microseconds each: the threshold is low so
  // that an array of a few megabytes grows without copying too.
  static constexpr std::size_t map_threshold = std::size_t{1} << 16;

  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ ? capacity_ * 2 : 1024;
    while (capacity < needed)
      capacity *= 2;
    const std::size_t bytes = capacity * sizeof(T);
    void* grown;
    if (bytes < map_threshold) {
      grown = std::realloc(data_, bytes);
      if (!grown) throw std::bad_alloc();
    } else {
      const std::size_t mapped = map_size(bytes);
      grown = mapped_ ? mremap(data_, mapped_, mapped, MREMAP_MAYMOVE) : MAP_FAILED;
      if (grown == MAP_FAILED) {
        // A first mapping, or a block the kernel would not move: map anew and copy.
        grown = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED) throw std::bad_alloc();
        if (data_) std::memcpy(grown, data_, size_ * sizeof(T));
        release();
      }
      mapped_ = mapped;
#ifdef MADV_HUGEPAGE
      // The advice covers the whole mapping, so that it stays one area that mremap can move.
      if (bytes >= huge_page_threshold) madvise(grown, mapped, MADV_HUGEPAGE);
#endif
    }
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  void release() {
    if (mapped_) {
      if (!reuse_ || !reuse_->keep(data_, mapped_, size_ * sizeof(T))) munmap(data_, mapped_);
    } else {
      std::free(data_);
    }
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped, when the block is mapped
  PageReuse* reuse_ = nullptr;
};

}  // namespace kesp
