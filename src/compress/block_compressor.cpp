#include "compress/block_compressor.h"

#include <lz4.h>

#include <cstddef>
#include <cstring>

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

int compress_large(const char* source, int size, char* dest, WrittenPrefix* prefix) {
  Input input(source, size, prefix);
  uint32_t table[1 << hash_log] = {};
  const char* ip = source;
  const char* anchor = source;
  const char* const end = source + size;
  const char* const match_start_limit = end - match_find_limit + 1;
  const char* const match_limit = end - last_literals;
  char* op = dest;
  CompressedOutput* const output = prefix ? prefix->output() : nullptr;

  input.need(ip + 9);
  table[hash5(ip)] = 0;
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
    return compress_large(source, size, dest, prefix);
  } catch (const Stopped&) {
    prefix->progress(static_cast<uint64_t>(size), static_cast<uint64_t>(size));
    return -1;
  }
}

}  // namespace kesp
