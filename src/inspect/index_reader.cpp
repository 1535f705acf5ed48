#include "inspect/index_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace kesp {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  template <typename Record>
  void take(Record& record) {
    // offset_ never passes the size, so this subtraction cannot wrap.
    if (bytes_.size() - offset_ < sizeof record) {
      throw Error("index ends inside a record at offset " + std::to_string(offset_));
    }
    // Copying avoids reading a record in place at an address that may not be aligned for it.
    std::memcpy(&record, bytes_.data() + offset_, sizeof record);
    offset_ += sizeof record;
  }

  // Refuses a record count that the remaining bytes cannot hold, before anything is allocated.
  void expect(std::size_t count, std::size_t size) const {
    // Dividing the remaining bytes avoids a product that a huge count could overflow. With 100
    // bytes left and records of 32, 3 fit and a count of 4 is refused.
    if (count > (bytes_.size() - offset_) / size) {
      throw Error("index ends before the " + std::to_string(count) + " records that the group at " +
                  "offset " + std::to_string(offset_) + " announces");
    }
  }

  bool at_end() const { return offset_ == bytes_.size(); }
  std::size_t offset() const { return offset_; }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

IndexContents parse_index(std::string_view bytes, std::string_view kinds) {
  IndexContents contents;
  Cursor cursor(bytes);
  cursor.take(contents.header);
  contents.groups.reserve(kinds.size());
  for (char kind : kinds) {
    IndexGroup group;
    group.kind = kind;
    if (kind == 'G') {
      cursor.take(group.geo);
    } else if (kind == 'P') {
      cursor.take(group.poi);
    } else if (kind == 'S') {
      cursor.take(group.sli);
      cursor.expect(group.sli.component_count, sizeof(variable_info));
      group.components.resize(group.sli.component_count);
      for (variable_info& component : group.components)
        cursor.take(component);
      cursor.expect(group.sli.slice_count, sizeof(slice_info));
      group.slices.resize(group.sli.slice_count);
      for (slice_info& slice : group.slices)
        cursor.take(slice);
    } else {
      throw Error(std::string("unknown record kind '") + kind + "'");
    }
    contents.groups.push_back(std::move(group));
  }
  if (!cursor.at_end()) {
    throw Error("index has " + std::to_string(bytes.size() - cursor.offset()) +
                " bytes after its last expected record");
  }
  return contents;
}

std::string read_file_bytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("cannot open '" + path + "'", errno_text());
  // The file is read into a string of the size it has (a stream copied a 500 MB index three
  // times); a file that grows meanwhile, or tells no size, is read on to its end.
  struct stat info;
  std::string bytes(fstat(fd, &info) == 0 && info.st_size > 0 ? std::size_t(info.st_size) : 0,
                    '\0');
  std::size_t have = 0;
  char more[1 << 16];
  for (;;) {
    // Into the string while it has room, then into `more` to find the end (or what came since).
    const bool room = have < bytes.size();
    char* into = room ? bytes.data() + have : more;
    const ssize_t got = read(fd, into, room ? bytes.size() - have : sizeof more);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const std::string reason = errno_text();
      close(fd);
      throw Error("cannot read '" + path + "'", reason);
    }
    if (got == 0) break;
    if (!room) bytes.append(more, static_cast<std::size_t>(got));
    have += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(have);
  return bytes;
}

}  // namespace kesp
