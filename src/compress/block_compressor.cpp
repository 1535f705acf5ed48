#include "compress/block_compressor.h"

#include <lz4.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace kesp {
namespace {

// The library's fast compressor on large inputs: a table of 4,096 positions hashed from five
// bytes, matches of at least four bytes at most 65,535 bytes back, the search stepping further
// after every 64 misses, the last 5 bytes always literals and no match starting in the last 12.
constexpr int hash_log = 12;
constexpr int min_match = 4;
constexpr int last_literals = 5;
constexpr int match_find_limit = 12;
constexpr uint32_t max_distance = 65535;
constexpr int skip_trigger = 6;
constexpr unsigned run_mask = 15, match_mask = 15;
// How often, in bytes read, a compressor following a writer tells it how far it is done.
constexpr std::ptrdiff_t report_every = std::ptrdiff_t{1} << 20;
// Below this size the library uses another table (16-bit positions, four-byte hashes).
constexpr int small_input = 65536 + match_find_limit - 1;

inline uint64_t read64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t read32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t hash5(const char* p) {
  constexpr uint64_t prime5bytes = 889523592379ULL;
  return static_cast<uint32_t>(((read64(p) << 24) * prime5bytes) >> (64 - hash_log));
}

// The writer stopped before the end.
struct Stopped {};

// The bytes that may be read: `end` is where the written bytes end, past which the compressor
// waits for the writer.
class Input {
 public:
  Input(const char* source, int size, WrittenPrefix* prefix)
      : source_(source), prefix_(prefix), end_(prefix ? source : source + size) {}

  const char* end() const { return end_; }

  // Waits until the bytes before `p` are written.
  void need(const char* p) {
    if (p > end_) more(p);
  }

  // Tells the writer that the bytes before `read` are read, and none before `needed` is needed.
  void progress(const char* read, std::size_t needed) {
    if (prefix_) prefix_->progress(static_cast<uint64_t>(read - source_), needed);
  }

 private:
  void more(const char* p) {
    const uint64_t want = static_cast<uint64_t>(p - source_);
    prefix_->progress(static_cast<uint64_t>(end_ - source_), prefix_->unneeded());
    const uint64_t written = prefix_->wait_written(want);
    if (written == WrittenPrefix::stopped) throw Stopped();
    end_ = source_ + written;
  }

  const char* source_;
  WrittenPrefix* prefix_;
  const char* end_;
};

// The length of the common run of `in` and `match`, up to `limit` for `in`.
inline unsigned common_length(const char* in, const char* match, const char* limit) {
  const char* start = in;
  while (in + 8 <= limit) {
    const uint64_t diff = read64(in) ^ read64(match);
    if (diff) return static_cast<unsigned>(in - start) + (__builtin_ctzll(diff) >> 3);
    in += 8, match += 8;
  }
  while (in < limit && *in == *match)
    ++in, ++match;
  return static_cast<unsigned>(in - start);
}

// As common_length up to `limit`, reading only written bytes.
inline unsigned match_length(Input& input, const char* in, const char* match, const char* limit) {
  unsigned length = 0;
  for (;;) {
    input.need(in + 1);
    const char* written = input.end();
    const char* stop = written < limit ? written : limit;
    const unsigned run = common_length(in, match, stop);
    length += run;
    if (in + run < stop || stop == limit) return length;
    in += run, match += run;
  }
}

// Copies `size` bytes in words of 8, writing up to 7 bytes past them (and reading as many).
inline void copy_wild(char* to, const char* from, std::size_t size) {
  char* const end = to + size;
  do {
    std::memcpy(to, from, 8);
    to += 8, from += 8;
  } while (to < end);
}

inline char* put_length(char* op, std::size_t length) {
  for (; length >= 255; length -= 255)
    *op++ = static_cast<char>(255);
  *op++ = static_cast<char>(length);
  return op;
}

constexpr int table_entries = 1 << hash_log;

}  // namespace

namespace segmented {

// A segment records its state at the first search start at or past each of these steps from its
// start, this many times: the stretch where the compressor before it can meet it.
constexpr uint32_t record_step = 65536;
constexpr uint32_t most_records = 16;
constexpr uint32_t record_span = (most_records + 1) * record_step;

// A compressor's state where a search for a match begins: the position (the anchor; the search
// looks from the next byte on), the output it had written, and its table.
struct Record {
  uint32_t anchor;
  uint32_t output;
  uint32_t table[table_entries];
};

// What a segment's compressor is to the block: `speculative` until the compressor before it meets
// it (`chained`: its output is needed to its end) or it stops, being of no use (`stopped`). The
// first segment is chained from the start.
enum State : int { speculative, chained, stopped };

struct Segment {
  uint32_t start = 0;  // in the array
  uint32_t end = 0;    // the next segment's start, or the array's size
  char* out = nullptr;
  std::size_t mapped = 0;  // the bytes of `out`'s own mapping, 0 for the caller's room
  // Room for most_records, written before they are published (not cleared: 256 KiB a segment).
  std::unique_ptr<Record[]> records;
  // Published to the compressors before it: the records made so far, and the search start the
  // recording has reached (UINT32_MAX once it records no more).
  std::atomic<uint32_t> recorded{0};
  std::atomic<uint32_t> looked{0};
  std::atomic<int> state{speculative};
  // How its compression ended: the output written and, where it met the next compressor's record,
  // that segment and where the block goes on in its output.
  uint32_t written = 0;
  int next = -1;
  uint32_t next_from = 0;
  bool ended = false;
};

// Whether two tables make the same choices from a search that starts at `anchor` on: every entry
// that a match may still use (no further back than max_distance from the first byte searched) is
// the same in both, and every other one is unused in both.
bool same_state(const uint32_t* a, const uint32_t* b, uint32_t anchor) {
  const uint32_t least = anchor + 1 > max_distance ? anchor + 1 - max_distance : 0;
  for (int i = 0; i < table_entries; ++i) {
    const bool used_a = a[i] >= least, used_b = b[i] >= least;
    if (used_a != used_b || (used_a && a[i] != b[i])) return false;
  }
  return true;
}

// Claims segment `t`'s output from a record on: false when it has stopped.
bool claim(Segment& t) {
  int expected = speculative;
  return t.state.compare_exchange_strong(expected, chained, std::memory_order_acq_rel) ||
         expected == chained;
}

// The segment work of one compressor: recording its states near its start, and meeting the later
// segments' records.
class Run {
 public:
  Run(std::vector<std::unique_ptr<Segment>>& segments, int k)
      : segments_(segments), me_(*segments[static_cast<std::size_t>(k)]), recording_(k > 0) {
    next_record_ = recording_ ? me_.start + record_step : UINT32_MAX;
    target_ = k + 1;
    target_watch_ = target_ < count() ? at(target_).start : UINT32_MAX;
    watch_ = std::min(next_record_, target_watch_);
  }

  // Whether a search start at `anchor` needs a look (a record to make or to meet).
  bool due(uint32_t anchor) const { return anchor >= watch_; }

  // A search starts at `anchor`, with `table` and `output` bytes written: records the state, and
  // looks for a later segment's record of the same state. True when one is met: the compressor
  // stops here, and the block goes on in that segment's output.
  bool search_start(uint32_t anchor, const uint32_t* table, uint32_t output) {
    if (recording_) {
      if (anchor >= me_.start + record_span) {
        end_recording();
      } else {
        if (anchor >= next_record_) {
          Record& record = me_.records[recorded_];
          record.anchor = anchor;
          record.output = output;
          std::memcpy(record.table, table, sizeof record.table);
          me_.recorded.store(++recorded_, std::memory_order_release);
          next_record_ = me_.start + (recorded_ + 1) * record_step;
        }
        me_.looked.store(anchor, std::memory_order_release);
      }
    }
    const bool met = meet(anchor, table);
    watch_ = std::min(recording_ ? next_record_ : UINT32_MAX, target_watch_);
    return met;
  }

  // Every so often (about a megabyte of input, and at the end of the recording stretch), at
  // `position`: ends the recording once past its stretch, gives up on the segments whose records
  // all lie behind, and says whether this compressor goes on.
  bool alive(uint32_t position) {
    if (recording_ && position >= me_.start + record_span) end_recording();
    while (target_ < count() && (at(target_).state.load(std::memory_order_acquire) == stopped ||
                                 position >= at(target_).start + record_span)) {
      pass();
    }
    watch_ = std::min(recording_ ? next_record_ : UINT32_MAX, target_watch_);
    if (me_.state.load(std::memory_order_acquire) == chained) return true;
    // A speculative compressor stops where nothing can meet it any more: it made no record, or it
    // has gone on far past where the one before it should have met it.
    const uint64_t budget = uint64_t{me_.start} + 2 * uint64_t{me_.end - me_.start} + record_span;
    if ((!recording_ && recorded_ == 0) || position > budget) {
      int expected = speculative;
      me_.state.compare_exchange_strong(expected, stopped, std::memory_order_acq_rel);
    }
    return me_.state.load(std::memory_order_acquire) != stopped;
  }

  // Where alive() must be asked next at the latest: the end of the recording stretch.
  uint32_t next_stop() const { return recording_ ? me_.start + record_span : UINT32_MAX; }

  // The compression ended, with `written` bytes of output: at the array's end, or where it met the
  // next segment's record.
  void ended(uint32_t written) {
    me_.written = written;
    me_.ended = true;
  }

  // No record is made any more (also when the compression ends or stops).
  void end_recording() {
    recording_ = false;
    next_record_ = UINT32_MAX;
    me_.looked.store(UINT32_MAX, std::memory_order_release);
  }

 private:
  int count() const { return static_cast<int>(segments_.size()); }
  Segment& at(int t) { return *segments_[static_cast<std::size_t>(t)]; }

  // Gives up on meeting the target. A compressor whose output is needed (chained) also stops it:
  // no needed output can go on from its records any more, which lie behind.
  void pass() {
    Segment& t = at(target_);
    if (me_.state.load(std::memory_order_acquire) == chained) {
      int expected = speculative;
      t.state.compare_exchange_strong(expected, stopped, std::memory_order_acq_rel);
    }
    ++target_;
    target_record_ = 0;
    target_watch_ = target_ < count() ? at(target_).start : UINT32_MAX;
  }

  bool meet(uint32_t anchor, const uint32_t* table) {
    while (target_ < count() && anchor >= target_watch_) {
      Segment& t = at(target_);
      if (t.state.load(std::memory_order_acquire) == stopped || anchor >= t.start + record_span) {
        pass();
        continue;
      }
      const uint32_t looked = t.looked.load(std::memory_order_acquire);
      const uint32_t have = t.recorded.load(std::memory_order_acquire);
      while (target_record_ < have && t.records[target_record_].anchor < anchor)
        ++target_record_;
      if (target_record_ < have && t.records[target_record_].anchor == anchor) {
        const Record& record = t.records[target_record_];
        if (same_state(table, record.table, anchor) && claim(t)) {
          me_.next = target_;
          me_.next_from = record.output;
          return true;
        }
        ++target_record_;
      }
      if (target_record_ < have) {
        target_watch_ = t.records[target_record_].anchor;
      } else if (looked == UINT32_MAX) {
        pass();  // no record comes at or past here
        continue;
      } else {
        target_watch_ = anchor + 1;  // still recording: the next search start may meet it
      }
      break;
    }
    return false;
  }

  std::vector<std::unique_ptr<Segment>>& segments_;
  Segment& me_;
  bool recording_;
  uint32_t recorded_ = 0;
  uint32_t next_record_;
  int target_;
  uint32_t target_record_ = 0;
  uint32_t target_watch_;
  uint32_t watch_;
};

}  // namespace segmented

namespace {

// The compression of a large input, whole or following a writer (`prefix`) or, `Segmented`, as
// segment `run` of an array written whole (from its start, with an empty table).
template <bool Segmented>
int compress_large(const char* source, int size, char* dest, WrittenPrefix* prefix,
                   segmented::Run* run = nullptr, uint32_t start = 0) {
  Input input(source, size, prefix);
  uint32_t table[table_entries] = {};
  const char* ip = source + start;
  const char* anchor = ip;
  const char* const end = source + size;
  const char* const match_start_limit = end - match_find_limit + 1;
  const char* const match_limit = end - last_literals;
  char* op = dest;
  CompressedOutput* const output = prefix ? prefix->output() : nullptr;

  input.need(ip + 9);
  table[hash5(ip)] = start;
  ++ip;
  uint32_t forward_hash = hash5(ip);
  // The compressor stops to check at `limit`: the last position a match may start at or, while the
  // array is being written, the last whose hashing reads only written bytes, and at least every
  // `report_every` bytes, where it tells the writer how far it is done.
  const char* limit = match_start_limit;
  auto check = [&](const char* p) {
    // Literals are copied from the anchor on, and matches reach at most max_distance further back
    // (one more byte when a match is moved back).
    const std::size_t at = static_cast<std::size_t>(anchor - source);
    input.progress(p, at > max_distance ? at - max_distance - 1 : 0);
    if (output) {
      // Every byte before `op` is final here (no sequence is open). Before the next check the
      // compressor writes at most the literals since `anchor` and those up to the next check, with
      // their tokens and lengths (the compress bound of those bytes), a match's length bytes (a
      // match may run to the end), and a wild copy's overrun.
      const uint64_t pending = static_cast<uint64_t>(p - anchor) + report_every + 64;
      const uint64_t final = static_cast<uint64_t>(op - dest);
      if (!output->output(final, final + pending + pending / 255 + 16 +
                                     static_cast<uint64_t>(end - p) / 255 + 64)) {
        throw Stopped();
      }
    }
    input.need(p + 9);
    limit = match_start_limit;
    if (input.end() - 9 < limit) limit = input.end() - 9;
    if (prefix && limit - p > report_every) limit = p + report_every;
    if constexpr (Segmented) {
      const uint32_t at = static_cast<uint32_t>(p - source);
      if (!run->alive(at)) throw Stopped();
      if (limit - p > report_every) limit = p + report_every;
      const uint32_t stop = run->next_stop();
      if (stop > at && source + stop < limit) limit = source + stop;
    }
  };
  check(ip);

  for (;;) {
    const char* match;
    char* token;
    {
      // Look for a match, stepping further after every 64 misses.
      const char* forward = ip;
      int step = 1;
      int search = 1 << skip_trigger;
      for (;;) {
        const uint32_t h = forward_hash;
        const uint32_t current = static_cast<uint32_t>(forward - source);
        const uint32_t match_index = table[h];
        ip = forward;
        forward += step;
        step = search++ >> skip_trigger;
        if (__builtin_expect(forward > limit, 0)) {
          if (forward > match_start_limit) goto last;
          check(forward);
        }
        match = source + match_index;
        forward_hash = hash5(forward);
        table[h] = current;
        if (match_index + max_distance < current) continue;
        if (read32(match) == read32(ip)) break;
      }
    }
    // The match starts as far back as the bytes agree.
    while (((ip > anchor) & (match > source)) && ip[-1] == match[-1])
      --ip, --match;
    {
      const std::size_t literals = static_cast<std::size_t>(ip - anchor);
      token = op++;
      if (literals >= run_mask) {
        *token = static_cast<char>(run_mask << 4);
        op = put_length(op, literals - run_mask);
      } else {
        *token = static_cast<char>(literals << 4);
      }
      copy_wild(op, anchor, literals);
      op += literals;
    }

    for (;;) {
      // The match: its offset, then its length past the least.
      const uint16_t offset = static_cast<uint16_t>(ip - match);
      std::memcpy(op, &offset, sizeof offset);
      op += 2;
      const unsigned length =
          input.end() >= match_limit
              ? common_length(ip + min_match, match + min_match, match_limit)
              : match_length(input, ip + min_match, match + min_match, match_limit);
      ip += length + min_match;
      if (length >= match_mask) {
        *token = static_cast<char>(*token + match_mask);
        op = put_length(op, length - match_mask);
      } else {
        *token = static_cast<char>(*token + length);
      }
      anchor = ip;
      if (__builtin_expect(ip >= match_start_limit, 0)) goto last;
      if (__builtin_expect(ip > limit, 0)) check(ip);
      table[hash5(ip - 2)] = static_cast<uint32_t>(ip - 2 - source);
      // A match right here needs no literals before it.
      const uint32_t h = hash5(ip);
      const uint32_t current = static_cast<uint32_t>(ip - source);
      const uint32_t match_index = table[h];
      match = source + match_index;
      table[h] = current;
      if (match_index + max_distance >= current && read32(match) == read32(ip)) {
        token = op++;
        *token = 0;
        continue;
      }
      break;
    }
    if constexpr (Segmented) {
      // A search starts after the anchor: the state another segment's compressor may share.
      const uint32_t at = static_cast<uint32_t>(anchor - source);
      if (run->due(at) && run->search_start(at, table, static_cast<uint32_t>(op - dest))) {
        run->ended(static_cast<uint32_t>(op - dest));
        return static_cast<int>(op - dest);
      }
    }
    forward_hash = hash5(++ip);
  }

last:
  input.need(end);
  {
    const std::size_t literals = static_cast<std::size_t>(end - anchor);
    if (literals >= run_mask) {
      *op++ = static_cast<char>(run_mask << 4);
      op = put_length(op, literals - run_mask);
    } else {
      *op++ = static_cast<char>(literals << 4);
    }
    std::memcpy(op, anchor, literals);
    op += literals;
  }
  input.progress(end, static_cast<std::size_t>(size));
  if constexpr (Segmented) run->ended(static_cast<uint32_t>(op - dest));
  return static_cast<int>(op - dest);
}

}  // namespace

int compress_block(const char* source, int size, char* dest, WrittenPrefix* prefix) {
  if (size < 0 || size > LZ4_MAX_INPUT_SIZE) return 0;
  if (size < small_input) {
    const bool stopped =
        prefix && prefix->wait_written(static_cast<uint64_t>(size)) == WrittenPrefix::stopped;
    const int compressed =
        stopped ? -1 : LZ4_compress_default(source, dest, size, LZ4_compressBound(size));
    if (prefix) prefix->progress(static_cast<uint64_t>(size), static_cast<uint64_t>(size));
    return compressed;
  }
  try {
    return compress_large<false>(source, size, dest, prefix);
  } catch (const Stopped&) {
    prefix->progress(static_cast<uint64_t>(size), static_cast<uint64_t>(size));
    return -1;
  }
}

SegmentedCompression::SegmentedCompression(const char* source, int size, char* dest, int wanted,
                                           int segment)
    : source_(source), size_(size) {
  // Every segment starts far enough from the end for a search's first reads; a small input is
  // the library's, whole.
  const int most = size < small_input ? 1 : std::max(1, size / std::max(segment, least_segment));
  const int count = std::clamp(wanted, 1, most);
  for (int k = 0; k < count; ++k) {
    add_segment(static_cast<uint32_t>(static_cast<uint64_t>(size) * k / count),
                static_cast<uint32_t>(static_cast<uint64_t>(size) * (k + 1) / count), dest);
  }
}

SegmentedCompression::SegmentedCompression(const char* source, int size, char* dest, Cut cut)
    : source_(source), size_(size) {
  add_segment(0, static_cast<uint32_t>(cut.tail), dest);
  add_segment(static_cast<uint32_t>(cut.tail), static_cast<uint32_t>(size), dest);
}

void SegmentedCompression::add_segment(uint32_t start, uint32_t end, char* dest) {
  auto segment = std::make_unique<segmented::Segment>();
  segment->start = start;
  segment->end = end;
  if (segments_.empty()) {
    segment->out = dest;
    segment->state.store(segmented::chained, std::memory_order_relaxed);
  } else {
    segment->records.reset(new segmented::Record[segmented::most_records]);
    // Room for its output to the array's end, should it go on that far.
    const std::size_t room =
        static_cast<std::size_t>(LZ4_compressBound(size_ - static_cast<int>(start)));
    void* mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
      segment->state.store(segmented::stopped, std::memory_order_relaxed);
      segment->looked.store(UINT32_MAX, std::memory_order_relaxed);
    } else {
      segment->out = static_cast<char*>(mapped);
      segment->mapped = room;
    }
  }
  segments_.push_back(std::move(segment));
}

SegmentedCompression::~SegmentedCompression() {
  for (const auto& segment : segments_)
    if (segment->mapped) munmap(segment->out, segment->mapped);
}

bool SegmentedCompression::run(int k, WrittenPrefix* prefix) {
  segmented::Segment& me = *segments_[static_cast<std::size_t>(k)];
  segmented::Run work(segments_, k);
  bool stopped_by_writer = false;
  if (size_ < small_input) {
    const int written = compress_block(source_, size_, me.out, prefix);
    stopped_by_writer = written < 0;
    me.written = static_cast<uint32_t>(std::max(written, 0));
    me.ended = !stopped_by_writer;
  } else if (me.state.load(std::memory_order_acquire) != segmented::stopped) {
    try {
      compress_large<true>(source_, size_, me.out, prefix, &work, me.start);
    } catch (const Stopped&) {
      // Stopped by the writer (or its output), or, without one, of no use any more.
      stopped_by_writer = prefix != nullptr;
    }
  }
  work.end_recording();
  return !stopped_by_writer;
}

bool SegmentedCompression::chained(int k) const {
  return segments_[static_cast<std::size_t>(k)]->state.load(std::memory_order_acquire) ==
         segmented::chained;
}

void SegmentedCompression::drop_pages(int k) {
  const segmented::Segment& segment = *segments_[static_cast<std::size_t>(k)];
  if (segment.mapped) madvise(segment.out, segment.mapped, MADV_DONTNEED);
}

int SegmentedCompression::finish() {
  parts_.clear();
  int total = 0;
  uint32_t from = 0;
  for (int k = 0;;) {
    const segmented::Segment& segment = *segments_[static_cast<std::size_t>(k)];
    // A chained segment runs to its end or to where it met the next: never stopped.
    if (!segment.ended || segment.written < from) {
      parts_.clear();
      return -1;
    }
    parts_.emplace_back(segment.out + from, segment.written - from);
    total += static_cast<int>(segment.written - from);
    if (segment.next < 0) break;
    from = segment.next_from;
    k = segment.next;
  }
  return total;
}

}  // namespace kesp
