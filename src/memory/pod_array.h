#pragma once

// memory/: memory for large arrays and buffers: page-backed growable arrays (pod_array.h), the
// keeper of written pages that arrays hand to the next buffers (page_reuse.h), page advice
// (populate.h) and the heap of each Lua interpreter (lua_heap.h). Whoever wants pages kept passes
// a PageReuse in; nothing is switched on globally.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "memory/give_back.h"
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

  // Empties the array and gives the pages of a mapped block back to the system now, keeping the
  // mapping (unmapped, empty, when the array goes, and not left to a PageReuse): for arrays
  // freed by several threads at once, which give pages back side by side, while unmapping holds
  // the process's memory map (15 threads' lists of 8 MiB: 5-6 ms against 12-13 ms unmapped one
  // after the other).
  void drop_pages() {
    size_ = 0;
    if (!mapped_) return;
    madvise(data_, mapped_, MADV_DONTNEED);
    reuse_ = nullptr;
  }

  // Empties the array as drop_pages does, but leaves giving the pages back to the caller: returns
  // the pages of a mapped block that hold its elements (none for an array from malloc; the rest
  // of the mapping, mostly never written, goes with it), to be given back together with others
  // (give_back_side_by_side) before the array goes.
  MappedBytes pages_to_give_back() {
    const std::size_t bytes = size_ * sizeof(T);
    size_ = 0;
    if (!mapped_ || bytes == 0) return {};
    reuse_ = nullptr;
    return {data_, std::min(mapped_, map_size(bytes))};
  }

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
  // Makes the array `count` elements long, the new ones unspecified, for an array whose final size
  // is known: an array that must grow gets a block of just that size rather than the next power
  // of two, so that no huge page is asked for (or filled) beyond what the array holds.
  T* resize_exact(std::size_t count) {
    if (capacity_ < count) grow(count, true);
    size_ = count;
    return data_;
  }
  // Makes an empty array `count` elements long over address space reserved rather than
  // committed: no memory is set aside for it, and a page is given only when first written (large
  // arrays in huge pages), so that writers whose total is not known yet can each write straight
  // into their place below a bound. Call trim() once the total is known. False, and the array
  // unchanged, when the space cannot be had (the system may count reservations against a limit).
  bool reserve_address_space(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (count != 0 && bytes / count != sizeof(T)) return false;
    const bool huge = bytes >= huge_page_threshold;
    const std::size_t mapped = huge ? huge_map_size(bytes) : map_size(bytes);
    void* space = map_reserved(mapped, huge);
    if (!space) return false;
    release();
    data_ = static_cast<T*>(space);
    size_ = capacity_ = count;
    mapped_ = mapped;
    return true;
  }
  // Maps room for `count` elements ahead of need, the array unchanged but for where it lies, so
  // that filling it that far moves no pages: a move (mremap) or a new mapping holds the map of the
  // process's memory, and every other thread that takes a page meanwhile waits for it, which was
  // most of the waiting of fifteen threads filling arrays at once. The room is address space only
  // (MAP_NORESERVE), in small pages (a huge page at the end of each of many such arrays would
  // mostly be taken and cleared for nothing): pages are taken as the array grows, as always. False,
  // and the array unchanged, where the space cannot be had.
  bool reserve_room(std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (count != 0 && bytes / count != sizeof(T)) return false;
    const std::size_t room = mapped_ ? mapped_ / sizeof(T) : capacity_;
    if (count <= room || bytes < map_threshold) return true;
    const std::size_t mapped = map_size(bytes);
    void* space = map_reserved(mapped, false);
    if (!space) return false;
    if (size_ > 0) std::memcpy(space, data_, size_ * sizeof(T));
    const std::size_t size = size_;
    release();
    data_ = static_cast<T*>(space);
    size_ = capacity_ = size;
    mapped_ = mapped;
    return true;
  }
  // Shortens the array to its first `count` elements (at most the size) and gives back the whole
  // pages after them, those of whole huge pages only where the block holds huge pages (so that
  // none is split).
  void trim(std::size_t count) {
    truncate(count);
    if (!mapped_) return;
    const std::size_t bytes = size_ * sizeof(T);
    std::size_t keep = mapped_ >= huge_page_size ? huge_map_size(bytes) : map_size(bytes);
    if (size_ == 0) keep = 0;
    if (keep < mapped_) munmap(reinterpret_cast<char*>(data_) + keep, mapped_ - keep);
    mapped_ = keep;
    capacity_ = size_;
    if (keep == 0) data_ = nullptr;
  }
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

  // Makes room for `needed` elements. A mapped block holds more than its capacity: capacity_ counts
  // the elements whose pages are mapped in, and the pages after them are mapped in a stretch at a
  // time, with one call, as the array reaches them: a first write to a page costs a fault, and on
  // a virtual machine a fault costs ten times what mapping the page in beforehand does. A block of
  // exact size is left to its writers to map in (populate_for_writing), on their own threads.
  void grow(std::size_t needed, bool exact = false) {
    const std::size_t room = mapped_ ? mapped_ / sizeof(T) : capacity_;
    if (needed > room) {
      std::size_t capacity = room ? room * 2 : 1024;
      while (capacity < needed)
        capacity *= 2;
      if (exact) capacity = needed;
      const std::size_t bytes = capacity * sizeof(T);
      if (bytes < map_threshold) {
        void* grown = std::realloc(data_, bytes);
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return;
      }
      // A block of its final size is mapped in whole huge pages when it is large enough for them:
      // the system places only such mappings on a huge-page boundary, and a block that starts
      // off one fills its ends with small pages, a fault each.
      const std::size_t mapped =
          exact && bytes >= huge_page_threshold ? huge_map_size(bytes) : map_size(bytes);
      void* grown = mapped_ ? mremap(data_, mapped_, mapped, MREMAP_MAYMOVE) : MAP_FAILED;
      if (grown == MAP_FAILED) {
        // A first mapping, or a block the kernel would not move: map anew and copy, which maps in
        // the pages copied to.
        grown = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED) throw std::bad_alloc();
        if (data_) std::memcpy(grown, data_, size_ * sizeof(T));
        release();
        capacity_ = size_;
      }
      mapped_ = mapped;
      data_ = static_cast<T*>(grown);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
      // The advice (advise_large_block's page size) covers the whole mapping, so that it stays
      // one area that mremap can move.
      if (bytes >= huge_page_threshold) madvise(grown, mapped, large_block_advice());
#endif
    }
    if (exact) {
      capacity_ = std::max(capacity_, needed);
      return;
    }
    // The next stretch: an eighth of what is mapped in already, from 64 KiB to 8 MiB, so that
    // the calls are few and the pages mapped in ahead of the writes stay a small share.
    const std::size_t ready = capacity_ * sizeof(T);
    const std::size_t stretch = std::clamp(ready / 8, std::size_t{64} << 10, std::size_t{8} << 20);
    const std::size_t target = std::min(mapped_, std::max(needed * sizeof(T), ready + stretch));
    populate_pages(reinterpret_cast<char*>(data_) + ready, target - ready);
    capacity_ = target / sizeof(T);
  }

  // Address space of `mapped` bytes, not set aside (MAP_NORESERVE), in the page size chosen for
  // large blocks (huge_pages_wanted) or in small ones only; null when it cannot be had.
  static void* map_reserved(std::size_t mapped, bool huge) {
    void* space = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    madvise(space, mapped, huge ? large_block_advice() : MADV_NOHUGEPAGE);
#endif
    return space;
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
