#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "objl/populate.h"

namespace objl {

// A growable array of plain values kept in one malloc block. Large blocks grow with realloc,
// which the C library serves by remapping pages rather than copying them, so growing a mesh of
// hundreds of megabytes needs neither a copy nor twice the memory.
template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  ~PodArray() { std::free(data_); }
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  PodArray(PodArray&& other) noexcept
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  PodArray& operator=(PodArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }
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
  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ ? capacity_ * 2 : 1024;
    while (capacity < needed)
      capacity *= 2;
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    if (capacity * sizeof(T) >= huge_page_threshold) advise_huge_pages(data_, capacity * sizeof(T));
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace objl
