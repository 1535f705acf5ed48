#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// An LZ4 block compressor that can start on an array before the array is written: it follows the
// writer, waiting where it would read bytes not yet written, and gives exactly the bytes of the
// library's fast compressor (LZ4_compress_default) on the finished array. A large model's vertex
// array is compressed this way while it is built, so that the two overlap, and the part of the
// array the compressor is done with can be given back to the system while the rest is built.
namespace kesp {

// Where a followed compressor's output goes as it is made (to be written out while the rest is
// still compressed): told on the compressor's thread, every megabyte or so of input.
class CompressedOutput {
 public:
  virtual ~CompressedOutput() = default;
  // The first `final` bytes of the output change no more, and until the next call the compressor
  // writes no byte at or past offset `reach` of the output. False to stop the compression (as
  // when the writer stops).
  virtual bool output(uint64_t final, uint64_t reach) = 0;
};

// How far an array has been written, and how far its compressor has read it: shared by one writer
// and one compressor, on different threads.
class WrittenPrefix {
 public:
  // Writer: the first `bytes` of the array are written (never fewer than before); the last call
  // gives the whole size.
  void written(uint64_t bytes) { publish(written_, compressor_waits_, bytes); }

  // Writer: no more bytes come; the compressor gives up.
  void stop() { publish(written_, compressor_waits_, stopped); }

  // Writer: waits until the compressor has read the first `bytes` (or has ended).
  void wait_read(uint64_t bytes) { wait(read_, writer_waits_, bytes); }

  // Writer: the compressor reads no byte before this offset again.
  uint64_t unneeded() const { return unneeded_.load(std::memory_order_acquire); }

  // Writer: how far the compressor has said it has read.
  uint64_t read() const { return read_.load(std::memory_order_acquire); }

  // Compressor: waits until the first `bytes` are written; returns how many are, or `stopped`.
  uint64_t wait_written(uint64_t bytes) { return wait(written_, compressor_waits_, bytes); }

  // Compressor: it has read the first `read` bytes and needs none before `needed` again.
  void progress(uint64_t read, uint64_t needed) {
    unneeded_.store(needed, std::memory_order_release);
    publish(read_, writer_waits_, read);
  }

  // Before the compression starts: where its output goes as it is made (none by default).
  void set_output(CompressedOutput* output) { output_ = output; }
  CompressedOutput* output() const { return output_; }

  static constexpr uint64_t stopped = UINT64_MAX;

 private:
  // Each side stores its progress, then reads whether the other waits for it (`waits`), and the
  // waiting side says so before it reads the progress: in one total order, so that either the
  // waiting side sees the new progress or the storing side sees it waiting and wakes it.
  static void publish(std::atomic<uint64_t>& value, std::atomic<bool>& waits, uint64_t now) {
    value.store(now, std::memory_order_seq_cst);
    if (waits.load(std::memory_order_seq_cst)) value.notify_one();
  }

  // Waits until `value` reaches `least`; `waits` says that this side waits.
  static uint64_t wait(std::atomic<uint64_t>& value, std::atomic<bool>& waits, uint64_t least) {
    uint64_t now = value.load(std::memory_order_acquire);
    while (now < least) {
      waits.store(true, std::memory_order_seq_cst);
      now = value.load(std::memory_order_seq_cst);
      if (now < least) value.wait(now, std::memory_order_acquire);
      waits.store(false, std::memory_order_relaxed);
      now = value.load(std::memory_order_acquire);
    }
    return now;
  }

  std::atomic<uint64_t> written_{0}, read_{0}, unneeded_{0};
  // The compressor waits on `written_`, the writer on `read_`.
  std::atomic<bool> compressor_waits_{false}, writer_waits_{false};
  CompressedOutput* output_ = nullptr;
};

// Compresses the `size` bytes at `source` into `dest`, which has room for LZ4_compressBound(size)
// bytes, as one LZ4 block; returns its size, 0 when `size` is past the library's largest input.
// With `prefix`, the bytes are read only once `prefix` says they are written, and the compressor
// tells through it how far it is; it returns -1 when the writer stops before the end. Without, the
// array must be written already.
int compress_block(const char* source, int size, char* dest, WrittenPrefix* prefix = nullptr);

namespace segmented {
struct Segment;
}

// One LZ4 block compressed by several threads at once, to exactly the bytes of compress_block.
// The array is cut into segments, and each is compressed from its start by a compressor of its
// own, with an empty table, as if the block began there. Near its start (its first megabyte), each
// such compressor records its state at the points where a search for a match begins: the
// position, and its table. The compressor of the segment before, once it reaches that stretch,
// looks for a point where its own state is the same: the same position, and the same table
// wherever a later match could still use it (an entry further back than a match may reach is
// never used, whatever it holds). From such a point the two compressors would write the same
// bytes, so the block goes on with the later one's output. On a model's vertex array such a point
// mostly comes some 128 KiB past a segment's start; where none comes (bytes without matches, where
// no search ends), the compressor goes on alone, and the later one stops.
//
// A compressor that starts too late to be of use, or whose output is past needing, stops: the
// segments may be run on however many threads there are, in any order, and none waits for
// another.
class SegmentedCompression {
 public:
  // The least bytes a segment is given: its start stretch, where it records its states, and
  // enough after it for the compressors of the segments before to meet it there. (Smaller
  // segments, down to `least_segment`, give the same bytes, only with less to gain: for tests.)
  static constexpr int min_segment = 2 << 20;
  static constexpr int least_segment = 4096;

  // Whether an array of `size` bytes is worth cutting: two segments of min_segment at least.
  static bool worth_cutting(uint64_t size) { return size >= 2 * uint64_t{min_segment}; }

  // Plans the compression of the `size` bytes at `source` (written whole, and more than the
  // library's small-input size, 65546) in `wanted` segments or as many as segments of `segment`
  // bytes at least allow, at least one. The first segment's output goes to `dest`, which has room
  // for LZ4_compressBound(size) bytes; the others go to mappings of their own (address space,
  // whose pages are taken as they are written). Throws std::bad_alloc when there is no memory for
  // the plan.
  SegmentedCompression(const char* source, int size, char* dest, int wanted,
                       int segment = min_segment);
  // Plans it in two segments, the second from `tail` on (0 < tail < size - 12, and size more
  // than the library's small-input size): the first may follow the array's writer (run(0,
  // prefix)) while the second waits for the array to be written whole.
  struct Cut {
    int tail;
  };
  SegmentedCompression(const char* source, int size, char* dest, Cut cut);
  SegmentedCompression(const SegmentedCompression&) = delete;
  SegmentedCompression& operator=(const SegmentedCompression&) = delete;
  ~SegmentedCompression();

  int segments() const { return static_cast<int>(segments_.size()); }

  // Compresses segment k. Each segment is run once, on any thread, at any time; never throws.
  // With `prefix`, the segment's bytes are read only once `prefix` says they are written (as
  // compress_block does), and the segment may be run before the array is written whole; the
  // other segments only after. False when the writer stopped first.
  bool run(int k, WrittenPrefix* prefix = nullptr);

  // Whether segment k's output is part of the block: its run may have to be waited for before
  // finish(). Once the segment before it has ended, as it stays so.
  bool chained(int k) const;

  // Once every segment has run: gathers the block's bytes, in order, in parts (the first at
  // `dest`), and returns the block's size; -1 where the segments' outputs do not join up (which
  // would be a fault of this class: the caller then compresses the array whole).
  int finish();
  const std::vector<std::pair<const char*, std::size_t>>& parts() const { return parts_; }

  // Once the block is written out: gives the pages of segment k's own output mapping (every
  // segment's but the first, whose output is `dest`) back to the system, keeping the mapping
  // (PodArray::drop_pages says why); one segment per thread, side by side.
  void drop_pages(int k);

 private:
  // Adds the segment of [start, end) of the source: the first writes to `dest`.
  void add_segment(uint32_t start, uint32_t end, char* dest);

  const char* source_;
  int size_;
  std::vector<std::unique_ptr<segmented::Segment>> segments_;
  std::vector<std::pair<const char*, std::size_t>> parts_;
};

}  // namespace kesp
