#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "compress/block_compressor.h"
#include "memory/page_reuse.h"

namespace kesp {

// Output capacity of one block of `size` bytes: LZ4's compress bound, 0 beyond the largest input.
uint64_t compress_capacity(uint64_t size);

// One compressed block of a geometry file, in a mapping of its own that starts with pages earlier
// work wrote when there are such (map_pages), or from malloc when small.
class Block {
 public:
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block();

  // Room for compressing `size` bytes after `front` bytes that go before them in the file: a full
  // compress bound, so the only way to get 0 is an input beyond the library's largest (which gets
  // no room). Throws std::bad_alloc when there is no memory for it.
  void map(uint64_t size, PageReuse* reuse, std::size_t front = 0);

  // Compresses the `size` bytes at `data` (the size map was given), as they are written when
  // `prefix` is given (compress_block); false when the writer stopped first.
  bool compress(const void* data, uint64_t size, WrittenPrefix* prefix = nullptr);

  // The `front` bytes, then the compressed ones.
  char* front() const { return bytes_; }
  // The size of the block's mapping, 0 for a block in memory from malloc.
  std::size_t mapped() const { return mapped_; }
  const char* bytes() const { return bytes_ + front_; }
  const int32_t& size() const { return size_; }

 private:
  static constexpr uint64_t small_block = 64 * 1024;

  char* bytes_ = nullptr;
  std::size_t front_ = 0;
  std::size_t mapped_ = 0;
  uint64_t capacity_ = 0;
  int32_t size_ = 0;
};

// A block compressed on a thread of its own while its array is written: the writer tells
// `prefix()` how far it has come (and may wait for the compressor through it), the compressor
// follows. Its bytes are those of Block::compress on the finished array.
class FollowedBlock {
 public:
  FollowedBlock() = default;
  FollowedBlock(const FollowedBlock&) = delete;
  FollowedBlock& operator=(const FollowedBlock&) = delete;
  // Stops a compression still under way (the writer gave up) and waits for its thread.
  ~FollowedBlock();

  // Maps the block (Block::map) and starts compressing the `size` bytes at `data` on a new
  // thread. False when no thread can be had: nothing was started.
  bool start(const char* data, uint64_t size, PageReuse* reuse, std::size_t front);

  WrittenPrefix& prefix() { return prefix_; }
  const Block& block() const { return block_; }

  // Whether the compression has ended; set last by the compressing thread.
  const std::atomic<bool>& ended() const { return ended_; }

  // Work for the compressing thread, should the compression end before disarm() is called: `work`
  // then runs there with the finished block (finish() waits for it). False when the compression
  // has ended already, and the caller does the work itself.
  bool arm(std::function<void(const Block&)> work);
  // Takes the work back unless the compressing thread has taken it; true when it has (the work
  // runs or has run).
  bool disarm();

  // Waits for the compression to end; false when the writer stopped before the end.
  bool finish();

  // Stops the compression (the writer gives up) and waits for its thread, which reads the array
  // no more after this.
  void stop();

 private:
  Block block_;
  WrittenPrefix prefix_;
  std::mutex lock_;                          // guards the two below
  std::function<void(const Block&)> armed_;  // the work for the compressing thread
  bool compressed_to_end_ = false;           // the compressing thread took the work, if any
  std::thread thread_;
  std::atomic<bool> ended_{false};
  bool compressed_ = false;
};

}  // namespace kesp
