#include "workspace/compressed_block.h"

#include <fcntl.h>
#include <lz4.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <system_error>

#include "base/piece_hash.h"
#include "base/positioned_write.h"
#include "base/team_spread.h"
#include "memory/populate.h"
#include "workspace/manifest.h"
#include "workspace/write_ahead.h"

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

void Block::map(uint64_t size, PageReuse* reuse, std::size_t front, bool segmented) {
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
  // page (up to 2 MiB of them, a fault each), then huge ones where they are chosen. The small ones
  // are mapped in now, with one call, as far as an eighth of the room, which compression mostly
  // passes.
  std::size_t small_end = mapped_;
  if (room >= huge_page_threshold) {
    advise_large_block(bytes_, room);
    if (huge_pages_wanted()) small_end = huge_page_end(bytes_, kept);
  }
  if (small_end > kept && !segmented)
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

int Block::plan_segments(const void* data, uint64_t size, int wanted) {
  whole_data_ = data;
  whole_size_ = size;
  if (capacity_ == 0 || !SegmentedCompression::worth_cutting(size)) return 1;
  segmented_ = std::make_unique<SegmentedCompression>(
      static_cast<const char*>(data), static_cast<int>(size), bytes_ + front_, wanted);
  return segmented_->segments();
}

void Block::run_segment(int k) {
  if (segmented_) {
    segmented_->run(k);
  } else {
    compress(whole_data_, whole_size_);
  }
}

void Block::finish_segments() {
  if (!segmented_) return;
  size_ = segmented_->finish();
  if (size_ < 0) {
    segmented_.reset();
    compress(whole_data_, whole_size_);
  }
}

void Block::plan_tail(const void* data, uint64_t size, uint64_t tail) {
  whole_data_ = data;
  whole_size_ = size;
  if (capacity_ == 0) return;
  segmented_ = std::make_unique<SegmentedCompression>(
      static_cast<const char*>(data), static_cast<int>(size), bytes_ + front_,
      SegmentedCompression::Cut{static_cast<int>(tail)});
}

bool Block::compress_head(WrittenPrefix* prefix) {
  if (!segmented_) return compress(whole_data_, whole_size_, prefix);
  return segmented_->run(0, prefix);
}

void Block::compress_tail() {
  if (segmented_) segmented_->run(1);
}

bool Block::tail_needed() const {
  return segmented_ && segmented_->chained(1);
}

bool Block::finish_tail() {
  if (!segmented_) return true;
  size_ = segmented_->finish();
  return size_ >= 0;
}

void Block::drop_pages(int part) {
  if (part > 0) {
    segmented_->drop_pages(part);
  } else if (mapped_) {
    madvise(bytes_, mapped_, MADV_DONTNEED);
  }
}

std::vector<iovec> Block::parts() const {
  if (!segmented_) return {{const_cast<char*>(bytes()), static_cast<std::size_t>(size_)}};
  std::vector<iovec> parts;
  for (const auto& [data, length] : segmented_->parts())
    parts.push_back({const_cast<char*>(data), length});
  return parts;
}

const std::size_t FollowedBlock::drain_piece = ContentHash::piece;

FollowedBlock::~FollowedBlock() {
  stop();
}

void FollowedBlock::stop() {
  if (thread_.joinable()) {
    prefix_.stop();
    thread_.join();
  }
  remove_file();
}

void FollowedBlock::remove_file() {
  if (file_.get() < 0) return;
  file_.reset();
  unlink(path_.c_str());
}

int FollowedBlock::take_file() {
  return file_.release();
}

bool FollowedBlock::start(const char* data, uint64_t size, PageReuse* reuse, std::size_t front,
                          const std::string* drain_path, uint64_t tail) {
  block_.map(size, reuse, front);
  if (tail > 0) {
    try {
      block_.plan_tail(data, size, tail);
      tail_ = true;
    } catch (const std::bad_alloc&) {
      // No memory for the plan: the block is compressed whole, on this block's thread.
    }
  }
  // Draining pays only where there are pieces to drain past the first.
  if (drain_path && block_.mapped() >= 3 * drain_piece) {
    try {
      drained_hashes_.reserve(block_.mapped() / drain_piece + 1);
      path_ = *drain_path;
      piece_hash_.emplace();
      file_.reset(open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (file_.get() >= 0) {
        drainer_ = std::thread([this] { drain(); });
        prefix_.set_output(this);
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    // Without a thread to drain it, the file is made when the block is written.
    if (!drainer_.joinable()) remove_file();
  }
  try {
    const int starter = sched_getcpu();
    thread_ = std::thread([this, data, size, starter] {
      // The compressor and the array's writer work side by side throughout: not on one processor.
      move_off(starter);
      if (tail_) {
        compressed_ = block_.compress_head(&prefix_);
        // The block goes on in the tail's output: the writer's thread is compressing it.
        if (compressed_ && block_.tail_needed()) tail_done_.wait(false, std::memory_order_acquire);
        compressed_ = compressed_ && block_.finish_tail();
      } else {
        compressed_ = block_.compress(data, size, &prefix_);
      }
      end_draining();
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
    end_draining();
    remove_file();
    return false;
  }
  return true;
}

void FollowedBlock::compress_tail() {
  if (!tail_ || tail_done_.load(std::memory_order_relaxed)) return;
  block_.compress_tail();
  tail_done_.store(true, std::memory_order_release);
  tail_done_.notify_all();
}

bool FollowedBlock::output(uint64_t final, uint64_t reach) {
  const uint64_t front = static_cast<uint64_t>(block_.bytes() - block_.front());
  publish_final(front + final);
  try {
    reuse_drained(front + reach);
  } catch (const std::bad_alloc&) {
    return false;  // a page that could not be mapped again: the output has a hole
  }
  return true;
}

void FollowedBlock::publish_final(uint64_t value) {
  final_.store(value, std::memory_order_seq_cst);
  if ((value & done_bit) || value >= drain_wants_.load(std::memory_order_seq_cst))
    final_.notify_one();
}

void FollowedBlock::end_draining() {
  const uint64_t front = static_cast<uint64_t>(block_.bytes() - block_.front());
  publish_final((front + static_cast<uint64_t>(std::max(block_.size(), 0))) | done_bit);
  if (drainer_.joinable()) drainer_.join();
}

// Waits until the compressor's output is final up to file offset `end`; false once it has ended
// (what is left is written with the rest of the file).
bool FollowedBlock::wait_final(uint64_t end) {
  for (;;) {
    uint64_t now = final_.load(std::memory_order_acquire);
    if (now & done_bit) return false;
    if (now >= end) return true;
    // Said before the output is looked at again, in one total order with the compressor's
    // publishing: either this side sees the new output or that side sees the wish and wakes it.
    drain_wants_.store(end, std::memory_order_seq_cst);
    now = final_.load(std::memory_order_seq_cst);
    if (now < end) final_.wait(now, std::memory_order_acquire);
    drain_wants_.store(UINT64_MAX, std::memory_order_relaxed);
  }
}

void FollowedBlock::drain() {
  const char* const room = block_.front();
  bool taking = true;  // false once a write of zeros failed
  for (uint64_t start = drain_piece;; start += drain_piece) {
    const uint64_t end = start + drain_piece;
    // Until the compressor is past the piece, the file's pages ahead of its output are taken in
    // the page cache with zeros (which the piece's write, or the caller's, replaces): the pages of
    // the block's tail and of the index block, which the caller writes at the end, mostly.
    for (;;) {
      const uint64_t final = final_.load(std::memory_order_acquire);
      if (final & done_bit) return;
      if (final >= end) break;
      // (Never over a drained piece; the first piece is the caller's to write, at the end.)
      if (start > drain_piece) zeros_end_ = std::max(zeros_end_, start);
      if (taking && zeros_end_ < final + take_lead) {
        const uint64_t put = write_zeros(file_.get(), zeros_end_, final + take_lead - zeros_end_);
        taking = put > 0;
        zeros_end_ += put;
        continue;
      }
      const uint64_t wake = taking ? zeros_end_ - take_lead + take_step : end;
      if (!wait_final(std::min(end, wake))) return;
    }
    // The piece's bytes lie at the same offset in the room as in the file (and so agree within a
    // page: the kernel's fast copy).
    iovec piece = {const_cast<char*>(room + start), drain_piece};
    if (!write_all_at(file_.get(), std::span<iovec>(&piece, 1), start)) {
      drain_error_ = errno;
      return;
    }
    piece_hash_->reset();
    piece_hash_->update(room + start, drain_piece);
    drained_hashes_.push_back(piece_hash_->digest());  // reserved at the start
    drained_.store(end, std::memory_order_release);
  }
}

// On the compressing thread, which writes nothing at or past `reach` (a file offset) before it
// calls again: the whole huge pages of the drained pieces are moved to where it writes next, up
// to reuse_lead ahead, and the others go back to the system.
void FollowedBlock::reuse_drained(uint64_t reach) {
  const uint64_t drained = drained_.load(std::memory_order_acquire);
  // The first piece stays: the caller writes it, with the front.
  if (drained > 0) {
    recycler_.recycle(block_.front(), block_.mapped(), drain_piece,
                      static_cast<std::size_t>(drained), static_cast<std::size_t>(reach),
                      reuse_lead);
  }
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
