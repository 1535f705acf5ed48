#include "workspace/compressed_block.h"

#include <lz4.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>

#include "memory/populate.h"

namespace kesp {

uint64_t compress_capacity(uint64_t size) {
  return size > LZ4_MAX_INPUT_SIZE ? 0 : size + size / 255 + 16;
}

Block::~Block() {
  if (mapped_) {
    munmap(bytes_, mapped_);
  } else {
    std::free(bytes_);
  }
}

void Block::map(uint64_t size, PageReuse* reuse, std::size_t front) {
  capacity_ = compress_capacity(size);
  if (capacity_ == 0) return;
  front_ = front;
  const uint64_t room = front_ + capacity_;
  // Small rooms come from malloc: a mapping of its own costs a system call each way, and
  // unmapping it stops every thread of the process.
  if (room < small_block) {
    bytes_ = static_cast<char*>(std::malloc(room));
    if (!bytes_) throw std::bad_alloc();
    return;
  }
  std::size_t kept = 0;
  bytes_ = static_cast<char*>(map_pages(room, reuse, &kept));
  if (!bytes_) throw std::bad_alloc();
  mapped_ = map_size(room);
  // The block is written from the front: the kept pages, then small pages up to the first huge
  // page (up to 2 MiB of them, a fault each), then huge ones. The small ones are mapped in now,
  // with one call, as far as an eighth of the room, which compression mostly passes.
  std::size_t small_end = mapped_;
  if (room >= huge_page_threshold) {
    advise_huge_pages(bytes_, room);
    small_end = huge_page_end(bytes_, kept);
  }
  if (small_end > kept)
    populate_pages(bytes_ + kept, std::min(small_end, kept + mapped_ / 8) - kept);
}

bool Block::compress(const void* data, uint64_t size, WrittenPrefix* prefix) {
  if (capacity_ == 0) return true;
  const int compressed = compress_block(static_cast<const char*>(data), static_cast<int>(size),
                                        bytes_ + front_, prefix);
  if (compressed < 0) return false;
  size_ = compressed;
  return true;
}

FollowedBlock::~FollowedBlock() {
  stop();
}

void FollowedBlock::stop() {
  if (thread_.joinable()) {
    prefix_.stop();
    thread_.join();
  }
}

bool FollowedBlock::start(const char* data, uint64_t size, PageReuse* reuse, std::size_t front) {
  block_.map(size, reuse, front);
  try {
    thread_ = std::thread([this, data, size] {
      compressed_ = block_.compress(data, size, &prefix_);
      std::function<void(const Block&)> work;
      {
        std::lock_guard<std::mutex> hold(lock_);
        compressed_to_end_ = true;
        if (compressed_) work = std::move(armed_);
      }
      if (work) work(block_);
      // However the compression ended, a writer waiting for its reading is let go.
      prefix_.progress(size, size);
      ended_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool FollowedBlock::arm(std::function<void(const Block&)> work) {
  std::lock_guard<std::mutex> hold(lock_);
  if (compressed_to_end_ || !thread_.joinable()) return false;
  armed_ = std::move(work);
  return true;
}

bool FollowedBlock::disarm() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!compressed_to_end_) {
    armed_ = nullptr;
    return false;
  }
  return compressed_;
}

bool FollowedBlock::finish() {
  if (thread_.joinable()) thread_.join();
  return compressed_;
}

}  // namespace kesp
