#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor.h"
#include "base/piece_hash.h"
#include "compress/block_compressor.h"
#include "memory/page_recycler.h"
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
  // no room). The front of the room that compression mostly writes is mapped in at once unless
  // `segmented` (compressed in segments, each into room of its own: the block's room takes only
  // the first, and its pages are better taken by the thread that compresses it). Throws
  // std::bad_alloc when there is no memory for it.
  void map(uint64_t size, PageReuse* reuse, std::size_t front = 0, bool segmented = false);

  // Compresses the `size` bytes at `data` (the size map was given), as they are written when
  // `prefix` is given (compress_block); false when the writer stopped first.
  bool compress(const void* data, uint64_t size, WrittenPrefix* prefix = nullptr);

  // Compression by several threads at once (SegmentedCompression) of the `size` bytes at `data`
  // (the size map was given, and the bytes are written): plans up to `wanted` segments and returns
  // how many; each of them is then run once (run_segment, on any thread), and finish_segments
  // gathers the block. An array too small to cut is one segment, compressed as compress() does.
  int plan_segments(const void* data, uint64_t size, int wanted);
  void run_segment(int k);
  void finish_segments();

  // Compression in two segments of an array still being written: the head follows the writer
  // through `prefix` (compress_head, on one thread) and the tail, from byte `tail` on, is
  // compressed once the array is written whole (compress_tail, on another). finish_tail gathers
  // the block once the head has ended, and the tail too where the block goes on in its output
  // (tail_needed); false where the writer stopped first, or the parts do not join up (which would
  // be a fault: the array behind the head is gone by then, and the block is not made).
  void plan_tail(const void* data, uint64_t size, uint64_t tail);
  bool compress_head(WrittenPrefix* prefix);
  void compress_tail();
  bool tail_needed() const;
  bool finish_tail();

  // The `front` bytes, then the compressed ones (their first part, when compressed in segments).
  char* front() const { return bytes_; }
  // The size of the block's mapping, 0 for a block in memory from malloc.
  std::size_t mapped() const { return mapped_; }
  const char* bytes() const { return bytes_ + front_; }
  const int32_t& size() const { return size_; }
  // The compressed bytes in order, in parts: the first begins at bytes().
  std::vector<iovec> parts() const;

  // Once the block is written out, its pages go back to the system by part, side by side on
  // several threads (SegmentedCompression::drop_pages): part 0 is the block's own room, each
  // segment after the first a part of its own.
  int page_parts() const { return segmented_ ? segmented_->segments() : 1; }
  void drop_pages(int part);

 private:
  static constexpr uint64_t small_block = 64 * 1024;

  char* bytes_ = nullptr;
  std::size_t front_ = 0;
  std::size_t mapped_ = 0;
  uint64_t capacity_ = 0;
  int32_t size_ = 0;
  // A block compressed in segments, or planned so: its compression, or the array it compresses
  // alone when too small to cut.
  std::unique_ptr<SegmentedCompression> segmented_;
  const void* whole_data_ = nullptr;
  uint64_t whole_size_ = 0;
};

// A block compressed on a thread of its own while its array is written: the writer tells
// `prefix()` how far it has come (and may wait for the compressor through it), the compressor
// follows. Its bytes are those of Block::compress on the finished array.
//
// Given a file to drain into, the block is written to it as it is made: the block's room (its
// front bytes, then the compressed ones) is the file's start, and each whole piece of the content
// hash (ContentHash::piece bytes) after the first is written there and hashed on a thread of its
// own as soon as the compressor is past it. The first piece, which holds the front, and the rest
// are left to the caller. The pages of the drained pieces are then moved ahead of the compressor's
// output (or given back), so that the block is not in memory whole and most of it is compressed
// into pages already taken: on a virtual machine a fresh page is the main cost of the output.
class FollowedBlock : private CompressedOutput {
 public:
  FollowedBlock() = default;
  FollowedBlock(const FollowedBlock&) = delete;
  FollowedBlock& operator=(const FollowedBlock&) = delete;
  // Stops a compression still under way (the writer gave up) and waits for its threads; removes
  // the file drained into unless it was taken.
  ~FollowedBlock();

  // Maps the block (Block::map) and starts compressing the `size` bytes at `data` on a new
  // thread. With `drain_path`, the file there is created (or truncated) and drained into; where
  // it cannot be created, or no thread or memory can be had for it, nothing is drained. False
  // when no thread can be had for the compression: nothing was started.
  //
  // With a `tail` (a byte offset past 0, at least a few megabytes before the end), the array's
  // bytes from there on are compressed apart, by the writer's thread once it has written the
  // array whole (compress_tail), while this block's thread compresses up to there following it;
  // the block is the same. The writer must then keep the tail's bytes as written until
  // compress_tail returns, and call it, unless it stops.
  bool start(const char* data, uint64_t size, PageReuse* reuse, std::size_t front,
             const std::string* drain_path = nullptr, uint64_t tail = 0);

  // On the writer's thread, once the array is written whole: compresses the tail, if one was
  // planned and it may still be of use (it is not where the compressor got there first). Once.
  void compress_tail();

  WrittenPrefix& prefix() { return prefix_; }
  const Block& block() const { return block_; }

  // Whether the compression has ended; set last by the compressing thread.
  const std::atomic<bool>& ended() const { return ended_; }

  // Work for the compressing thread, should the compression end before disarm() is called: `work`
  // then runs there with the finished block (finish() waits for it), after the draining. False
  // when the compression has ended already, and the caller does the work itself.
  bool arm(std::function<void(const Block&)> work);
  // Takes the work back unless the compressing thread has taken it; true when it has (the work
  // runs or has run).
  bool disarm();

  // Waits for the compression to end; false when the writer stopped before the end.
  bool finish();

  // Stops the compression (the writer gives up) and waits for its threads, which read the array
  // no more after this; the file drained into, if any, is removed.
  void stop();

  // The file drained into (-1 for none), and taking it: the caller then owns it (and removes it
  // if it fails). Once the compression has ended (finish(), or in armed work): the file's bytes
  // from drain_piece up to drained_end() (0 when none) are written, and drained_hashes() are
  // their pieces' hashes; a write that failed left its errno in drain_error().
  int file() const { return file_.get(); }
  int take_file();
  uint64_t drained_end() const { return drained_.load(std::memory_order_acquire); }
  const std::vector<uint64_t>& drained_hashes() const { return drained_hashes_; }
  int drain_error() const { return drain_error_; }
  // Where the zeros written ahead end (0 for none): past the block's end they are the caller's to
  // cut off.
  uint64_t zeros_end() const { return zeros_end_; }

  static const std::size_t drain_piece;

 private:
  // The compressor's final output, as a file offset, with done_bit once it has ended.
  static constexpr uint64_t done_bit = uint64_t{1} << 63;
  // How far ahead of the compressor's reach drained pages are put.
  static constexpr std::size_t reuse_lead = std::size_t{8} << 20;
  // How far ahead of the compressor's output the file's pages are taken, and in what steps.
  static constexpr uint64_t take_lead = uint64_t{16} << 20;
  static constexpr uint64_t take_step = uint64_t{1} << 20;

  bool output(uint64_t final, uint64_t reach) override;  // on the compressing thread
  void publish_final(uint64_t value);
  void end_draining();  // on the compressing thread, once it has compressed
  bool wait_final(uint64_t end);
  void drain();  // the draining thread
  void reuse_drained(uint64_t reach);
  void remove_file();

  Block block_;
  WrittenPrefix prefix_;
  std::mutex lock_;                          // guards the two below
  std::function<void(const Block&)> armed_;  // the work for the compressing thread
  bool compressed_to_end_ = false;           // the compressing thread took the work, if any
  std::thread thread_;
  std::atomic<bool> ended_{false};
  bool compressed_ = false;
  bool tail_ = false;
  std::atomic<bool> tail_done_{false};

  FileDescriptor file_;
  std::string path_;
  std::thread drainer_;
  std::atomic<uint64_t> final_{0};
  std::atomic<uint64_t> drain_wants_{UINT64_MAX};  // the final output the drainer waits for
  std::atomic<uint64_t> drained_{0};
  std::vector<uint64_t> drained_hashes_;
  std::optional<PieceHash> piece_hash_;  // the draining thread's
  int drain_error_ = 0;
  uint64_t zeros_end_ = 0;
  PageRecycler recycler_;  // the compressing thread's
};

}  // namespace kesp
