#include "workspace/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "base/error.h"
#include "base/xxh3.h"
#include "workspace/output_file.h"
#include "workspace/paths.h"

namespace kesp {
namespace {

constexpr const char* manifest_name = ".kesp_manifest";
constexpr const char* manifest_magic = "kesp_manifest 1";

int64_t nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

int64_t now_nanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// How long after a file's last change its times can be trusted to show the next change: a few
// ticks of the coarse clock that stamps file times (1-10 ms); two seconds for times without a
// fraction of a second, which come from a file system that keeps whole seconds.
int64_t settle_margin(const FileIdentity& id) {
  const bool whole_seconds = id.modified % 1000000000 == 0 && id.changed % 1000000000 == 0;
  return whole_seconds ? 2000000000 : 30000000;
}

// Text fields are written with their tabs, line ends and backslashes escaped, at `at` (into room
// for twice the text); returns where the text ended. Most have none of them (a series of many
// files has as many paths), and go out as they are.
char* put_escaped(char* at, std::string_view text) {
  for (std::size_t k = 0; k < text.size();) {
    std::size_t plain = k;
    while (plain < text.size() && text[plain] != '\\' && text[plain] != '\t' &&
           text[plain] != '\n' && text[plain] != '\r')
      ++plain;
    at = std::copy(text.data() + k, text.data() + plain, at);
    if (plain == text.size()) break;
    *at++ = '\\';
    const char c = text[plain];
    *at++ = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
    k = plain + 1;
  }
  return at;
}

std::string escape(std::string_view text) {
  std::string out(2 * text.size(), '\0');
  out.resize(static_cast<std::size_t>(put_escaped(out.data(), text) - out.data()));
  return out;
}

bool unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t k = 0; k < text.size(); ++k) {
    // The text up to the next escape goes in at once: most texts have none.
    const std::size_t escape = std::min(text.find('\\', k), text.size());
    out.append(text.data() + k, escape - k);
    k = escape;
    if (k == text.size()) break;
    if (++k == text.size()) return false;
    switch (text[k]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// The manifest is written in pieces of this size (not to be mistaken for the content hash's
// pieces, ContentHash::piece).
constexpr std::size_t manifest_piece = 1 << 20;

template <typename Number>
void append_number(std::string& out, Number value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// A record's identity at `at` (into room the caller has made): a tab and its seven fields, each
// after a tab. Returns where it ended.
char* put_identity(char* at, const FileIdentity& id) {
  *at++ = '\t';
  *at++ = id.exists ? '1' : '0';
  *at++ = '\t';
  *at++ = id.settled ? '1' : '0';
  for (const uint64_t value : {id.device, id.inode, id.size}) {
    *at++ = '\t';
    at = std::to_chars(at, at + 20, value).ptr;
  }
  for (const int64_t value : {id.modified, id.changed}) {
    *at++ = '\t';
    at = std::to_chars(at, at + 20, value).ptr;
  }
  return at;
}

bool parse_number(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  // Nineteen digits always fit; only a twentieth can overflow. (A manifest of many files has
  // some ten numbers a record, most of them times of nineteen digits.)
  const std::size_t safe = std::min<std::size_t>(text.size(), 19);
  for (std::size_t k = 0; k < safe; ++k) {
    const unsigned digit = static_cast<unsigned char>(text[k]) - unsigned{'0'};
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  if (safe == text.size()) return true;
  const unsigned digit = static_cast<unsigned char>(text[19]) - unsigned{'0'};
  if (digit > 9 || value > (UINT64_MAX - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

bool parse_signed(std::string_view text, int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  uint64_t magnitude = 0;
  if (!parse_number(negative ? text.substr(1) : text, magnitude) ||
      magnitude > static_cast<uint64_t>(INT64_MAX)) {
    return false;
  }
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool parse_identity(const std::vector<std::string_view>& fields, std::size_t at, FileIdentity& id) {
  if (fields.size() < at + 7) return false;
  uint64_t exists = 0, settled = 0;
  if (!parse_number(fields[at], exists) || exists > 1 || !parse_number(fields[at + 1], settled) ||
      settled > 1 || !parse_number(fields[at + 2], id.device) ||
      !parse_number(fields[at + 3], id.inode) || !parse_number(fields[at + 4], id.size) ||
      !parse_signed(fields[at + 5], id.modified) || !parse_signed(fields[at + 6], id.changed)) {
    return false;
  }
  id.exists = exists == 1;
  id.settled = settled == 1;
  return true;
}

// The line's fields between tabs, into `fields` (whose room a manifest's many lines share).
void split_tabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  // One pass over the line: its fields are short, a search each cost more than its bytes.
  std::size_t start = 0;
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (line[k] != '\t') continue;
    fields.push_back(line.substr(start, k - start));
    start = k + 1;
  }
  fields.push_back(line.substr(start));
}

std::string read_whole(const std::string& path, bool& ok) {
  ok = false;
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return text;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t have = 0;
    while (have < text.size()) {
      const ssize_t got = read(fd, text.data() + have, text.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    ok = have == text.size();
  }
  close(fd);
  return text;
}

}  // namespace

FileIdentity identity_of(const struct stat& info) {
  FileIdentity id;
  const int64_t now = now_nanoseconds();
  id.exists = true;
  id.device = static_cast<uint64_t>(info.st_dev);
  id.inode = static_cast<uint64_t>(info.st_ino);
  id.size = static_cast<uint64_t>(info.st_size);
  id.modified = nanoseconds(info.st_mtim);
  id.changed = nanoseconds(info.st_ctim);
  // A change after this moment shows in the times only if it falls in a later tick of the clock
  // that stamps them: the file's last change must lie well before now. Times without a fraction
  // of a second come from a file system that keeps whole seconds.
  id.settled = std::max(id.modified, id.changed) < now - settle_margin(id);
  return id;
}

FileIdentity identify(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return FileIdentity();
  return identity_of(info);
}

bool unchanged_by_identity(const FileIdentity& recorded, const FileIdentity& now) {
  return recorded.exists && recorded.settled && recorded == now;
}

namespace {

// The content hash from the hashes of all its pieces, the last one (in part, or empty) included.
uint64_t hash_of_all_pieces(const std::vector<uint64_t>& pieces) {
  return XXH3_64bits(pieces.data(), pieces.size() * sizeof(uint64_t));
}

}  // namespace

void ContentHash::update(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t part = std::min(size, piece - in_piece_);
    current_.update(bytes, part);
    bytes += part;
    size -= part;
    in_piece_ += part;
    if (in_piece_ == piece) {
      pieces_.push_back(current_.digest());
      current_.reset();
      in_piece_ = 0;
    }
  }
}

void ContentHash::add_pieces(const std::vector<uint64_t>& hashes) {
  pieces_.insert(pieces_.end(), hashes.begin(), hashes.end());
}

uint64_t ContentHash::digest() {
  // The last piece, whole or in part (an empty one for empty content or a whole last piece).
  pieces_.push_back(current_.digest());
  return hash_of_all_pieces(pieces_);
}

uint64_t hash_of_pieces(std::vector<uint64_t> pieces, uint64_t length) {
  if (length % ContentHash::piece == 0) pieces.push_back(PieceHash().digest());
  return hash_of_all_pieces(pieces);
}

uint64_t hash_bytes(const void* data, std::size_t size) {
  ContentHash hash;
  hash.update(data, size);
  return hash.digest();
}

uint64_t hash_parts(std::span<const std::pair<const void*, std::size_t>> parts,
                    const std::function<void()>& alongside) {
  uint64_t length = 0;
  for (const auto& part : parts)
    length += part.second;
  auto in_order = [&] {
    ContentHash hash;
    for (const auto& [data, size] : parts)
      hash.update(data, size);
    return hash.digest();
  };
  constexpr uint64_t piece = ContentHash::piece;
  const int64_t pieces = static_cast<int64_t>(length / piece + 1);
  if (pieces < 4) {
    if (alongside) alongside();
    return in_order();
  }
  // Where each part begins in the content, for the pieces to find their bytes.
  std::vector<uint64_t> starts;
  uint64_t at = 0;
  for (const auto& part : parts) {
    starts.push_back(at);
    at += part.second;
  }
  std::vector<uint64_t> hashes(static_cast<std::size_t>(pieces));
  std::atomic<bool> failed{false};
#pragma omp parallel
  {
    // One thread does the work alongside first, the others take the pieces meanwhile.
#pragma omp single nowait
    if (alongside) alongside();
#pragma omp for schedule(dynamic, 1) nowait
    for (int64_t k = 0; k < pieces; ++k) {
      const uint64_t begin = static_cast<uint64_t>(k) * piece;
      const uint64_t end = std::min(begin + piece, length);
      std::size_t p = static_cast<std::size_t>(
          std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin() - 1);
      while (starts[p] + parts[p].second <= begin && begin < end)
        ++p;  // past empty parts
      const char* first = static_cast<const char*>(parts[p].first) + (begin - starts[p]);
      if (begin == end || starts[p] + parts[p].second >= end) {
        // Within one part (the common case: a piece is far smaller than a block).
        hashes[static_cast<std::size_t>(k)] =
            XXH3_64bits(first, static_cast<std::size_t>(end - begin));
        continue;
      }
      try {
        PieceHash hash;
        for (uint64_t from = begin; from < end; ++p) {
          const uint64_t part_end = starts[p] + parts[p].second;
          if (part_end <= from) continue;
          const uint64_t to = std::min(end, part_end);
          hash.update(static_cast<const char*>(parts[p].first) + (from - starts[p]),
                      static_cast<std::size_t>(to - from));
          from = to;
        }
        hashes[static_cast<std::size_t>(k)] = hash.digest();
      } catch (...) {
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
  // (No state for a piece across parts: hashed here, where a failure can be thrown.)
  return failed.load() ? in_order() : hash_of_all_pieces(hashes);
}

namespace {

// The XXH3 hash of the `length` bytes of `fd` from `start`; false when they cannot be read.
bool hash_piece(int fd, uint64_t start, uint64_t length, uint64_t& hash) {
  // Read through a small buffer: a fresh page of a large one costs more than the copy. It is
  // page-aligned, like the reads: the kernel copies from the page cache at 10 GB/s here between
  // addresses that agree within a page, at 1.8 GB/s to one 16 bytes past it (where malloc
  // places a block of this size).
  constexpr std::size_t part = 128 * 1024;
  struct PageAligned {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  thread_local std::unique_ptr<char, PageAligned> buffer(
      static_cast<char*>(std::aligned_alloc(4096, part)));
  if (!buffer) return false;
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                        XXH3_freeState);
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return false;
  uint64_t have = 0;
  while (have < length) {
    const ssize_t got =
        pread(fd, buffer.get(), static_cast<std::size_t>(std::min<uint64_t>(part, length - have)),
              static_cast<off_t>(start + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    XXH3_64bits_update(state.get(), buffer.get(), static_cast<std::size_t>(got));
    have += static_cast<uint64_t>(got);
  }
  hash = XXH3_64bits_digest(state.get());
  return have == length;
}

// The regular file at `path`, opened for reading, and its size; -1 when it cannot be.
int open_regular(const std::string& path, uint64_t& size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(info.st_size);
  return fd;
}

}  // namespace

bool hash_file(const std::string& path, uint64_t& hash) {
  // The file is hashed in pieces of 4 MiB, read and hashed on the worker threads where it is
  // large (a model of hundreds of megabytes), and the hash is that of the pieces' hashes in
  // order: the same for the same bytes however it is computed.
  PiecewiseFileHash file(path);
  const int pieces = file.pieces();
  if (pieces >= 4) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < pieces; ++k)
      file.hash(k);
  } else {
    for (int k = 0; k < pieces; ++k)
      file.hash(k);
  }
  return file.result(hash);
}

PiecewiseFileHash::PiecewiseFileHash(const std::string& path) {
  fd_ = open_regular(path, size_);
  if (fd_ < 0) return;
  // Every whole piece, then the last one in part (empty for content of whole pieces).
  const std::size_t pieces = static_cast<std::size_t>(size_ / ContentHash::piece + 1);
  try {
    hashes_.assign(pieces, 0);
    ok_.assign(pieces, 0);
  } catch (...) {
    hashes_.clear();
    close(fd_);
    fd_ = -1;
  }
}

PiecewiseFileHash::~PiecewiseFileHash() {
  if (fd_ >= 0) close(fd_);
}

bool PiecewiseFileHash::hash(int k) {
  constexpr uint64_t piece = ContentHash::piece;
  const uint64_t start = static_cast<uint64_t>(k) * piece;
  const std::size_t at = static_cast<std::size_t>(k);
  ok_[at] = hash_piece(fd_, start, std::min(piece, size_ - start), hashes_[at]);
  return ok_[at] != 0;
}

bool PiecewiseFileHash::result(uint64_t& hash) const {
  if (fd_ < 0 || std::find(ok_.begin(), ok_.end(), 0) != ok_.end()) return false;
  hash = hash_of_all_pieces(hashes_);
  return true;
}

bool FileHashing::step() {
  if (done()) return false;
  failed_ = !file_.hash(next_++);
  return true;
}

bool FileHashing::result(uint64_t& hash) {
  while (step()) {
  }
  return !failed_ && file_.result(hash);
}

std::string manifest_program_tag() {
  std::string tag = std::string("kesp_proc ") + KESP_VERSION;
  struct stat info;
  if (stat("/proc/self/exe", &info) == 0) {
    tag += ' ';
    append_number(tag, info.st_size);
    tag += ' ';
    append_number(tag, nanoseconds(info.st_mtim));
  }
  return tag;
}

std::string Manifest::path_in(const std::string& workspace) {
  return formed_path("%s/%s", workspace.c_str(), manifest_name);
}

void Manifest::load(const std::string& workspace) {
  geometry_.clear();
  copies_.clear();
  bool ok = false;
  const std::string text = read_whole(path_in(workspace), ok);
  if (!ok) return;
  // The last line seals the rest: the number of records and the hash of every byte before it.
  const std::size_t seal = text.rfind("\nend\t", text.size() >= 2 ? text.size() - 2 : 0);
  if (seal == std::string::npos || text.back() != '\n') return;
  const std::string_view body(text.data(), seal + 1);
  std::vector<std::string_view> end;
  split_tabs(std::string_view(text).substr(seal + 1, text.size() - seal - 2), end);
  uint64_t records = 0, hash = 0;
  if (end.size() != 3 || !parse_number(end[1], records) || !parse_number(end[2], hash) ||
      hash != XXH3_64bits(body.data(), body.size())) {
    return;
  }
  std::map<std::string, GeometryRecord> geometry;
  std::map<std::string, CopyRecord> copies;
  std::size_t line_start = 0;
  bool first = true;
  std::vector<std::string_view> fields;
  while (line_start < body.size()) {
    const std::size_t line_end = body.find('\n', line_start);
    const std::string_view line = body.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    split_tabs(line, fields);
    if (first) {
      // Another version or build of the program: nothing it wrote is reused.
      std::string tag;
      if (fields.size() != 2 || fields[0] != manifest_magic || !unescape(fields[1], tag) ||
          tag != manifest_program_tag()) {
        return;
      }
      first = false;
      continue;
    }
    std::string output;
    if (fields.size() < 2 || !unescape(fields[1], output)) return;
    if (fields[0] == "G" && fields.size() == 25) {
      GeometryRecord record;
      if (!unescape(fields[2], record.kind) || !unescape(fields[3], record.source) ||
          !unescape(fields[4], record.selection) ||
          !parse_identity(fields, 5, record.source_identity) ||
          !parse_number(fields[12], record.source_hash) ||
          !parse_identity(fields, 13, record.output_identity) ||
          !parse_number(fields[20], record.output_hash) ||
          !parse_number(fields[21], record.meshes) || !parse_number(fields[22], record.faces) ||
          !parse_number(fields[23], record.stored_faces) ||
          !unescape(fields[24], record.unstored)) {
        return;
      }
      // The records were written in the order of their outputs: each goes in at the end, with
      // no search (one out of order is searched for, as any).
      geometry.insert_or_assign(geometry.end(), std::move(output), std::move(record));
    } else if (fields[0] == "C" && fields.size() == 17) {
      CopyRecord record;
      if (!unescape(fields[2], record.source) ||
          !parse_identity(fields, 3, record.source_identity) ||
          !parse_identity(fields, 10, record.output_identity)) {
        return;
      }
      copies.insert_or_assign(copies.end(), std::move(output), std::move(record));
    } else {
      return;
    }
  }
  if (first || geometry.size() + copies.size() != records) return;
  geometry_.swap(geometry);
  copies_.swap(copies);
}

void Manifest::save(const std::string& workspace) const {
  const std::string path = path_in(workspace);
  const std::string fresh = path + ".new";
  try {
    OutputFile file(fresh, "wb", "manifest");
    // The records go out in pieces of about a megabyte, hashed on the way: a series of many files
    // has as many records, and one text of them all would be tens of megabytes of fresh memory.
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> hashing(XXH3_createState(),
                                                                            XXH3_freeState);
    if (!hashing) throw std::bad_alloc();
    XXH3_64bits_reset(hashing.get());
    // Each record is written into room reserved for the longest it can be, through a pointer:
    // an append per field was most of the time a series of many files spent here.
    std::string text(manifest_piece + (std::size_t{64} << 10), '\0');
    std::size_t used = 0;
    auto pass_on = [&] {
      XXH3_64bits_update(hashing.get(), text.data(), used);
      file.write(text.data(), used);
      used = 0;
    };
    // Room for `most` bytes more (the text passed on first where it would not fit); the record is
    // written from the returned pointer, and done() takes where it ended.
    auto room = [&](std::size_t most) {
      if (used + most > text.size()) {
        pass_on();
        if (most > text.size()) text.resize(most);
      }
      return text.data() + used;
    };
    auto done = [&](char* end) {
      used = static_cast<std::size_t>(end - text.data());
      if (used >= manifest_piece) pass_on();
    };
    // What a text field, a number and an identity take at the most: a tab each, escapes doubling
    // a text, 20 digits and a sign a number.
    constexpr std::size_t number_room = 22, identity_room = 4 + 5 * number_room;
    auto field_room = [](std::string_view value) { return 1 + 2 * value.size(); };
    auto field = [](char* at, std::string_view value) {
      *at++ = '\t';
      return put_escaped(at, value);
    };
    auto number = [](char* at, uint64_t value) {
      *at++ = '\t';
      return std::to_chars(at, at + number_room, value).ptr;
    };
    const std::string head =
        std::string(manifest_magic) + "\t" + escape(manifest_program_tag()) + "\n";
    char* at = room(head.size());
    done(std::copy(head.begin(), head.end(), at));
    for (const auto& [output, record] : geometry_) {
      at = room(1 + field_room(output) + field_room(record.kind) + field_room(record.source) +
                field_room(record.selection) + 2 * identity_room + 5 * number_room +
                field_room(record.unstored) + 1);
      *at++ = 'G';
      at = field(at, output);
      at = field(at, record.kind);
      at = field(at, record.source);
      at = field(at, record.selection);
      at = put_identity(at, record.source_identity);
      at = number(at, record.source_hash);
      at = put_identity(at, record.output_identity);
      at = number(at, record.output_hash);
      at = number(at, record.meshes);
      at = number(at, record.faces);
      at = number(at, record.stored_faces);
      at = field(at, record.unstored);
      *at++ = '\n';
      done(at);
    }
    for (const auto& [output, record] : copies_) {
      at = room(1 + field_room(output) + field_room(record.source) + 2 * identity_room + 1);
      *at++ = 'C';
      at = field(at, output);
      at = field(at, record.source);
      at = put_identity(at, record.source_identity);
      at = put_identity(at, record.output_identity);
      *at++ = '\n';
      done(at);
    }
    pass_on();
    text = "end\t" + std::to_string(size()) + "\t" +
           std::to_string(XXH3_64bits_digest(hashing.get())) + "\n";
    file.write(text.data(), text.size());
    file.close();
    if (rename(fresh.c_str(), path.c_str()) != 0) {
      throw Error("cannot replace manifest '" + path + "': " + errno_text());
    }
  } catch (...) {
    unlink(fresh.c_str());
    unlink(path.c_str());
    throw;
  }
}

const GeometryRecord* Manifest::geometry(const std::string& output) const {
  auto found = geometry_.find(output);
  return found == geometry_.end() ? nullptr : &found->second;
}

const CopyRecord* Manifest::copy(const std::string& output) const {
  auto found = copies_.find(output);
  return found == copies_.end() ? nullptr : &found->second;
}

void Manifest::set(const std::string& output, GeometryRecord record) {
  copies_.erase(output);
  geometry_[output] = std::move(record);
}

void Manifest::set(std::string output, CopyRecord record) {
  geometry_.erase(output);
  copies_.insert_or_assign(std::move(output), std::move(record));
}

void Manifest::set_copies(std::size_t count,
                          const std::function<bool(std::size_t, std::string&, CopyRecord&)>& take) {
  auto hint = copies_.end();
  for (std::size_t k = 0; k < count; ++k) {
    std::string output;
    CopyRecord record;
    if (!take(k, output, record)) continue;
    if (!geometry_.empty()) geometry_.erase(output);
    // The map takes the record before it as the hint where the output belongs right after it
    // (found without a search, and at the map's end without a step to the next record), and
    // searches otherwise.
    hint = copies_.insert_or_assign(hint, std::move(output), std::move(record));
  }
}

void Manifest::settle(const std::string& workspace, int64_t longest_wait) {
  // Outputs written in the last moments of the run are not settled yet; a short wait (never for
  // whole-second file systems) lets them settle, so that the next run can trust them without
  // reading them. Every output not settled is looked at again after the wait; the records (as
  // many as a series has files) are gone through once to find them and the wait.
  int64_t wait = 0;
  const int64_t now = now_nanoseconds();
  std::vector<std::pair<const std::string*, FileIdentity*>> unsettled;
  auto note = [&](const std::string& output, FileIdentity& recorded) {
    if (recorded.settled) return;
    unsettled.push_back({&output, &recorded});
    if (!recorded.exists) return;
    const int64_t ready = std::max(recorded.modified, recorded.changed) + settle_margin(recorded);
    if (ready - now <= longest_wait) wait = std::max(wait, ready - now);
  };
  for (auto& [output, record] : geometry_)
    note(output, record.output_identity);
  for (auto& [output, record] : copies_)
    note(output, record.output_identity);
  if (wait > 0) {
    const struct timespec pause = {static_cast<time_t>(wait / 1000000000),
                                   static_cast<long>(wait % 1000000000) + 1000000};
    nanosleep(&pause, nullptr);
  }
  // They are looked at side by side (most of a stat is waiting on the file system).
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(unsettled.size());
  std::vector<uint8_t> same(unsettled.size(), 0);
#pragma omp parallel for schedule(dynamic, 256) num_threads(4) if (count >= 4096)
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    const FileIdentity later = identify(workspace + "/" + *unsettled[k].first);
    if (later == *unsettled[k].second) *unsettled[k].second = later, same[k] = 1;
  }
  // A record whose output changed since it was written is forgotten.
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    if (same[k]) continue;
    // The key lives in the record's node: a copy outlives the erasure.
    const std::string output = *unsettled[k].first;
    geometry_.erase(output);
    copies_.erase(output);
  }
}

void Manifest::abandon() {
  struct Records {
    std::map<std::string, GeometryRecord> geometry;
    std::map<std::string, CopyRecord> copies;
  };
  // Kept where the process can still reach them until its very end (the list is never freed
  // either), so that a leak checker does not count them.
  static auto* const abandoned = new std::vector<Records*>;
  abandoned->push_back(new Records{std::move(geometry_), std::move(copies_)});
  geometry_.clear();
  copies_.clear();
}

void Manifest::forget(const std::string& output) {
  geometry_.erase(output);
  copies_.erase(output);
}

}  // namespace kesp
