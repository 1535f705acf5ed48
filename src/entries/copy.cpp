#include "entries/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/descriptor.h"
#include "base/error.h"
#include "base/format.h"
#include "text/escape.h"
#include "workspace/paths.h"

namespace kesp {
namespace {

FileIdentity identity_of_descriptor(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? identity_of(info) : FileIdentity();
}

[[noreturn]] void fail(const char* action, const char* path) {
  throw Error(std::string("cannot ") + action + " '" + path + "': " + errno_text());
}

// A failure for lack of resources rather than for what stands at a path: the copy could have been
// made, so it is an error, never passed over.
bool lacks_resources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == ENOSPC ||
         error == EDQUOT || error == EFBIG || error == EROFS;
}

// make_directory, with a failure for lack of resources an error. A directory that cannot be
// made because something else stands at its path (or its parent is missing) is passed over.
void make_directory_checked(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0) return;
  if (mkdir(path, 0700) != 0 && lacks_resources(errno)) fail("make directory", path);
}

// Series of fewer files are copied on the script thread alone; larger ones by copy_threads.
constexpr std::size_t parallel_files = 32;

// How many threads copy a large series: as many as the run may use (omp_get_max_threads: the
// processors it may run on, or OMP_NUM_THREADS), four at least and eight at most. Most of a small
// file's copy is the file system's work, which threads in different directories overlap; on 15
// threads, eight against four: 2 x 50,000 files of 1 KiB 2.1-2.5 s against 2.8-3.0 s, 8 x 200
// files of 256 KiB 0.10 s against 0.17 s (more than eight: no faster with three directories, and
// ties up the machine). With fewer processors than four, no more threads than the copy has
// directories, though: there a thread that shares a directory with another spins on its lock
// while the processors have no time to spare. Two cores, rounds paired: 2 x 50,000 files of 1 KiB
// (three directories) on three threads 3.30-3.40 s against 3.45-3.59 s on four (8 of 8) and
// 3.02-3.35 s against 3.25-3.33 s on two (7 of 8); 1 x 75,000 (two directories) on two threads
// 3.10-3.66 s against 3.17-3.82 s on four (6 of 7).
unsigned copy_threads(const SeriesCopy& copy) {
  static const int processors = omp_get_max_threads();
  if (processors < 4)
    return static_cast<unsigned>(std::clamp<std::size_t>(copy.groups.size(), 1, 4));
  return static_cast<unsigned>(std::min(processors, 8));
}

// Runs work(k, t) for every file k of a planned copy below `limit`, on the script thread (t = 0)
// and, for a large count, helper threads beside it (t = 1, 2, ... below copy_threads(copy)); each
// thread then calls done(t). Each group's files are taken in order of k; the threads start on
// different groups and, when theirs is done, join the group with the most left. Files are created
// in a directory one at a time (the file system holds the directory while it adds a name), so
// threads creating in different directories overlap where threads in one directory would wait on
// each other. `limit` may be lowered while the threads work (a failure at k lowers it to k): no k
// at or past it is taken after that, and every k below it is still done. work and done must not
// throw. Most of the work on series files waits on the file system (finding, opening, creating,
// closing files), which several threads overlap.
//
// Each helper thread has a table of descriptors of its own (a copy of the process's when it
// starts): a descriptor that work(k, t) opens on a helper lives in that thread's table only, and
// must be closed on that thread, by work or done. A table shared by several threads makes every
// call on a descriptor count its use of the file, atomically, against the others' (a table of one
// thread skips that), and every open and close take the table's lock: 2 x 50,000 files of 1 KiB,
// paired rounds, on 15 threads -90 ms of 2.13 s (4 of 5; -200 ms, 5 of 5, in another series), on
// two cores -240 ms of 4.3 s (7 of 8).
template <typename Work, typename Done>
void for_each_file(const SeriesCopy& copy, const std::atomic<std::size_t>& limit, Work&& work,
                   Done&& done) {
  struct Lane {
    std::atomic<std::size_t> next;
    std::size_t end;
  };
  const std::size_t count = copy.file_count();
  if (count == 0) return;
  const std::size_t lane_count = copy.groups.size();
  std::unique_ptr<Lane[]> lanes(new Lane[lane_count]);
  for (std::size_t i = 0; i < lane_count; ++i) {
    lanes[i].next = i * copy.slice_count;
    lanes[i].end = (i + 1) * copy.slice_count;
  }
  auto take = [&](unsigned t) {
    // A helper that cannot have a table of its own (no memory) works on the shared one.
    if (t > 0) unshare(CLONE_FILES);
    std::size_t lane = t % lane_count;
    for (;;) {
      for (;;) {
        const std::size_t k = lanes[lane].next.fetch_add(1);
        if (k >= lanes[lane].end || k >= limit.load(std::memory_order_relaxed)) break;
        work(k, t);
      }
      // This lane is done: on to the one with the most left below the limit.
      std::size_t most = 0;
      for (std::size_t i = 0; i < lane_count; ++i) {
        const std::size_t end = std::min(lanes[i].end, limit.load(std::memory_order_relaxed));
        const std::size_t next = lanes[i].next.load(std::memory_order_relaxed);
        if (next < end && end - next > most) most = end - next, lane = i;
      }
      if (most == 0) break;
    }
    done(t);
  };
  std::vector<std::thread> helpers;
  try {
    const unsigned threads = count < parallel_files ? 1 : copy_threads(copy);
    for (unsigned t = 1; t < threads; ++t)
      helpers.emplace_back(take, t);
  } catch (const std::system_error&) {
    // No thread to be had: the work goes on with the ones there are.
  }
  take(0);
  for (std::thread& helper : helpers)
    helper.join();
}

std::string file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// Copies up to `left` bytes through a user-space buffer, for files the kernel cannot copy between
// (some file systems). Returns the bytes copied, fewer for a file cut short meanwhile.
uint64_t copy_with_buffer(int in, int out, uint64_t left, const char* source,
                          const char* destination) {
  constexpr std::size_t buffer_size = 1 << 18;
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  const uint64_t wanted = left;
  while (left > 0) {
    ssize_t got =
        read(in, buffer.get(), static_cast<std::size_t>(std::min<uint64_t>(left, buffer_size)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", source);
    if (got == 0) break;
    left -= static_cast<uint64_t>(got);
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail("write", destination);
      done += put;
    }
  }
  return wanted - left;
}

// Where a file lies: a name relative to an open directory (or, with AT_FDCWD, its whole path),
// and its whole path for messages.
struct Place {
  int directory;
  const char* name;
  const char* path;
};

// What a copy lacked that is not a failure of the run: the errno of why it could not be created,
// and of why its source, which the plan saw, could not be opened (its copy is made empty); 0 for
// none.
struct CopyGaps {
  int not_created = 0;
  int not_opened = 0;
};

// Copies the source at `source`, as the plan saw it (`planned`: its identity then, none for a
// source that was missing or a directory), to `destination`, as copy_series describes. Returns
// the bytes copied. The copy's descriptor, still open, goes to `written` (-1 for a copy that could
// not be created): finish_copy closes it. What it lacked goes to `gaps`.
uint64_t copy_planned(const FileIdentity& planned, const Place& source, const Place& destination,
                      int& written, CopyGaps& gaps) {
  written = -1;
  gaps = CopyGaps{};
  FileDescriptor in(planned.exists ? openat(source.directory, source.name, O_RDONLY | O_CLOEXEC)
                                   : -1);
  if (planned.exists && in.get() < 0) {
    if (lacks_resources(errno)) fail("open", source.path);
    gaps.not_opened = errno;
  }
  FileDescriptor out(openat(destination.directory, destination.name,
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) {
    if (lacks_resources(errno)) fail("create", destination.path);
    gaps.not_created = errno;
    return 0;
  }
  try {
    // The copy is of the file as the plan saw it: its size then is copied (a file cut short
    // meanwhile, to its end), and no call is spent on finding the end (most series files are
    // small, and each call counts). A source that cannot be opened leaves the copy empty.
    uint64_t left = in.get() >= 0 ? planned.size : 0;
    bool kernel_copy = true;
    while (kernel_copy && left > 0) {
      ssize_t copied =
          copy_file_range(in.get(), nullptr, out.get(), nullptr,
                          static_cast<std::size_t>(std::min<uint64_t>(left, 1 << 30)), 0);
      if (copied > 0) {
        left -= static_cast<uint64_t>(copied);
        continue;
      }
      if (copied == 0) break;  // cut short meanwhile
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF) {
        // Nothing was copied by a failing call, and the offsets stand where the last call left
        // them.
        kernel_copy = false;
        break;
      }
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) fail("write", destination.path);
      fail("copy to", destination.path);
    }
    if (!kernel_copy) {
      left -= copy_with_buffer(in.get(), out.get(), left, source.path, destination.path);
    }
    written = out.release();
    return in.get() >= 0 ? planned.size - left : 0;
  } catch (...) {
    // No copy written in part stays behind to pass for a whole one.
    unlinkat(destination.directory, destination.name, 0);
    throw;
  }
}

// Closes a copy that copy_planned wrote, with its identity (from its descriptor: closing changes
// no time of the file, and no lookup of its path is needed) going to `made`. A delayed write
// error can show up at the close: the copy is then removed and the error thrown.
void finish_copy(int written, const Place& destination, FileIdentity* made) {
  FileDescriptor out(written);
  try {
    if (made) *made = identity_of_descriptor(out.get());
    if (!out.close()) fail("write", destination.path);
  } catch (...) {
    unlinkat(destination.directory, destination.name, 0);
    throw;
  }
}

// The directories of a series' groups, held open while its files are looked at and copied: a
// file is then found from its directory, not by walking its whole path again (a path walk is a
// good part of a small file's copy). A directory that cannot be opened, or past the first few
// dozen, or of a series of few files, is found by path, as is every file in it.
class OpenDirectories {
 public:
  enum Side { sources, destinations };

  OpenDirectories(const SeriesCopy& copy, Side side)
      : copy_(copy),
        side_(side),
        fds_(copy.file_count() < parallel_files ? 0 : std::min(copy.groups.size(), most), -1) {
    for (std::size_t g = 0; g < fds_.size(); ++g)
      fds_[g] = open(directory(g).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~OpenDirectories() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  OpenDirectories(const OpenDirectories&) = delete;
  OpenDirectories& operator=(const OpenDirectories&) = delete;

  // Where file k lies; its whole path is formed in `path`.
  Place place(std::size_t k, char (&path)[path_buffer_size]) const {
    const std::size_t g = k / copy_.slice_count;
    const std::string& folder = directory(g);
    const char* name = copy_.name(k);
    const std::size_t name_size = std::strlen(name);
    // The plan made sure that the path fits.
    std::memcpy(path, folder.data(), folder.size());
    path[folder.size()] = '/';
    std::memcpy(path + folder.size() + 1, name, name_size + 1);
    if (g >= fds_.size() || fds_[g] < 0) return {AT_FDCWD, path, path};
    return {fds_[g], name, path};
  }

 private:
  static constexpr std::size_t most = 64;
  const std::string& directory(std::size_t g) const {
    return side_ == sources ? copy_.groups[g].source : copy_.groups[g].destination;
  }

  const SeriesCopy& copy_;
  Side side_;
  std::vector<int> fds_;
};

// A copy written and still open, since `at`.
struct OpenCopy {
  std::size_t k;
  int written;
  std::chrono::steady_clock::time_point at;
};

// A thread's open copies, oldest first, up to a fixed number (none: each is closed at once).
class OpenCopies {
 public:
  explicit OpenCopies(std::size_t most) : ring_(most) {}
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == ring_.size(); }
  const OpenCopy& oldest() const { return ring_[first_]; }
  void add(const OpenCopy& open) { ring_[(first_ + size_++) % ring_.size()] = open; }
  OpenCopy take() {
    const OpenCopy open = ring_[first_];
    first_ = (first_ + 1) % ring_.size();
    --size_;
    return open;
  }

 private:
  std::vector<OpenCopy> ring_;
  std::size_t first_ = 0, size_ = 0;
};

// How long after its last write a copy's identity is worth taking: the margin after which an
// identity counts as settled (30 ms), and a tick of the clock that stamps file times.
constexpr std::chrono::milliseconds settling_time{36};
// Each copying thread keeps up to this many copies open while they settle: more than a thread
// writes in that time.
constexpr std::size_t held_copies = 1024;

// Room for up to `wanted` more open descriptors beside those the run holds already and a margin
// for the copying itself: while it lives, the soft limit on open files is raised toward the hard
// limit as far as needed, and it is set back after. get() is the room there is, which may be less
// than wanted (none when the limit is low and cannot be raised).
class DescriptorRoom {
 public:
  explicit DescriptorRoom(std::size_t wanted) {
    if (wanted == 0 || getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    const rlim_t in_use = open_descriptors() + margin;
    const rlim_t needed = in_use + wanted;
    rlim_t limit = before_.rlim_cur;
    if (limit != RLIM_INFINITY && limit < needed) {
      struct rlimit raised = before_;
      raised.rlim_cur =
          before_.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, before_.rlim_max);
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) raised_ = true, limit = raised.rlim_cur;
    }
    if (limit == RLIM_INFINITY || limit >= needed) {
      room_ = wanted;
    } else if (limit > in_use) {
      room_ = static_cast<std::size_t>(limit - in_use);
    }
    if (room_ > 0) grow_table(in_use + room_);
  }
  ~DescriptorRoom() {
    if (raised_) setrlimit(RLIMIT_NOFILE, &before_);
  }
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;

  std::size_t get() const { return room_; }

 private:
  // For the directories held open, each thread's source and copy being made, and what the
  // script may open meanwhile.
  static constexpr rlim_t margin = 256;

  // Grows the process's table of descriptors at once to hold `count` of them. The kernel grows it
  // by doubling as descriptors are opened, and while the process has several threads each growth
  // waits for a grace period of its read-copy-update, several milliseconds in which every thread
  // that opens a file waits too: a series of 256 KiB files copied with a few hundred copies open
  // met three such waits, 10-15% of its time. Grown here, before the copying threads start, it
  // takes one wait at most (none while the script thread is alone). Advice only.
  static void grow_table(rlim_t count) {
    if (count > static_cast<rlim_t>(INT_MAX)) return;
    const int any = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (any < 0) return;
    // The lowest free descriptor from count - 1 on: the table is grown to hold it.
    const int high = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
    if (high >= 0) ::close(high);
    ::close(any);
  }

  // The descriptors open now (a guess of 64 where they cannot be counted).
  static rlim_t open_descriptors() {
    DIR* listing = opendir("/proc/self/fd");
    if (!listing) return 64;
    rlim_t count = 0;
    while (readdir(listing))
      ++count;
    closedir(listing);
    return count;
  }

  struct rlimit before_ {};
  bool raised_ = false;
  std::size_t room_ = 0;
};

}  // namespace

std::string SeriesCopy::joined(const std::string& folder, const char* name) {
  const std::size_t name_size = std::strlen(name);
  std::string path;
  path.reserve(folder.size() + 1 + name_size);
  path.append(folder).append(1, '/').append(name, name_size);
  return path;
}

SeriesCopy plan_series_copy(RunContext& run, const char* path, const char* id,
                            const variable_info* components, uint32_t component_count,
                            const SliceList& slices) {
  SeriesCopy copy;
  copy.id = id;
  copy.root = formed_path("%s/sli/%s", run.workspace.c_str(), id);
  for (uint32_t c = 0; c < component_count; ++c) {
    copy.groups.push_back({formed_path("%s/%s", path, components[c].name),
                           formed_path("%s/%s", copy.root.c_str(), components[c].name)});
  }
  copy.groups.push_back(
      {formed_path("%s/boundary", path), formed_path("%s/boundary", copy.root.c_str())});
  copy.slices = &slices;
  copy.slice_count = static_cast<uint32_t>(slices.size());
  // Every path must fit: the first that does not, in the order of the copying, is named.
  std::size_t longest_name = 0;
  for (std::size_t s = 0; s < slices.size(); ++s)
    longest_name = std::max(longest_name, slices.name_view(s).size());
  for (const SeriesCopy::Group& group : copy.groups) {
    if (std::max(group.source.size(), group.destination.size()) + 1 + longest_name <
        path_buffer_size)
      continue;
    for (std::size_t s = 0; s < slices.size(); ++s) {
      formed_path("%s/%s", group.source.c_str(), slices.name(s));
      formed_path("%s/%s", group.destination.c_str(), slices.name(s));
    }
  }
  // Every source is looked at before anything is written, on several threads; what they found
  // is then taken in order.
  const std::size_t count = copy.file_count();
  struct Found {
    int error = 0;  // of stat, or 0
    mode_t mode = 0;
  };
  std::vector<Found> found(count);
  copy.sources.resize(count);
  const std::atomic<std::size_t> all{count};
  const OpenDirectories sources(copy, OpenDirectories::sources);
  for_each_file(
      copy, all,
      [&](std::size_t k, unsigned) {
        struct stat info;
        char whole[path_buffer_size];
        const Place source = sources.place(k, whole);
        if (fstatat(source.directory, source.name, &info, 0) != 0) {
          found[k].error = errno;
          return;
        }
        found[k].mode = info.st_mode;
        if (S_ISREG(info.st_mode)) copy.sources[k] = identity_of(info);
      },
      [](unsigned) {});
  // Files that give an empty copy: missing, or there but not to be read (a directory, a link that
  // leads nowhere it can follow, a name too long), with the errno of why.
  std::vector<std::size_t> missing;
  std::vector<std::pair<std::size_t, int>> unreadable;
  for (std::size_t k = 0; k < count; ++k) {
    const Found& file = found[k];
    if (file.error != 0) {
      if (file.error == ENOENT) {
        missing.push_back(k);
      } else {
        unreadable.push_back({k, file.error});
      }
      continue;
    }
    if (!S_ISREG(file.mode) && !S_ISDIR(file.mode)) {
      throw Error("'" + copy.source(k) + "' is not a regular file (" + file_kind(file.mode) +
                  "); series files are copied whole");
    }
    if (S_ISDIR(file.mode)) unreadable.push_back({k, EISDIR});
    copy.bytes += copy.sources[k].size;
  }
  // Such a file gives an empty copy, as it always has; the user hears of each (of the first ten
  // of a kind, and how many more).
  const std::string entry = std::string("SLI entry '") + text::escaped(id) + "'";
  // The first ten of `n` such files, one(k) telling of the k-th, then "<m> more files of the
  // series <more>".
  const auto tell = [&](std::size_t n, auto&& one, const char* more) {
    for (std::size_t k = 0; k < n && k < 10; ++k)
      run.report.warning(entry + ": " + one(k));
    if (n > 10) {
      run.report.warning(entry + ": " + std::to_string(n - 10) + " more files of the series " +
                         more + ": their copies are made empty");
    }
  };
  tell(
      missing.size(),
      [&](std::size_t k) {
        return "'" + text::escaped(copy.source(missing[k])) +
               "' does not exist: its copy is made empty";
      },
      "do not exist");
  tell(
      unreadable.size(),
      [&](std::size_t k) {
        return "'" + text::escaped(copy.source(unreadable[k].first)) + "' cannot be read (" +
               std::strerror(unreadable[k].second) + "): its copy is made empty";
      },
      "cannot be read");
  return copy;
}

namespace {

// The manifest's keys of a copy's files: file k's is the path of its copy in the workspace,
// formed from its group's prefix here and its name.
class CopyKeys {
 public:
  CopyKeys(const SeriesCopy& copy, const RunContext& run) : copy_(copy) {
    for (const SeriesCopy::Group& group : copy.groups)
      prefixes_.push_back(run.relative(group.destination));
  }
  std::string operator()(std::size_t k) const {
    return SeriesCopy::joined(prefixes_[k / copy_.slice_count], copy_.name(k));
  }

 private:
  const SeriesCopy& copy_;
  std::vector<std::string> prefixes_;
};

// Whether the copy of file k (whose manifest key is `key`) that an earlier run made can stay: it
// copied this very source, the source is unchanged, and the copy is still what was copied (each by
// a settled identity). The record is looked up first: a file with none costs no path and no stat.
bool copy_reusable(const RunContext& run, const SeriesCopy& copy, std::size_t k,
                   const std::string& key) {
  const FileIdentity& source = copy.sources[k];
  if (!source.exists) return false;
  const CopyRecord* record = run.manifest.copy(key);
  return record && unchanged_by_identity(record->source_identity, source) &&
         record->source == copy.source(k) &&
         unchanged_by_identity(record->output_identity, identify(copy.destination(k)));
}

// Bytes copied, passed to the meter a batch at a time: each thread's own count, on a line of its
// own, so that the threads do not take turns at one counter for every small file.
class MeterBatches {
 public:
  MeterBatches(std::optional<Reporter::Meter>& meter, unsigned threads)
      : meter_(meter), batches_(meter ? threads : 0) {}
  void add(unsigned t, uint64_t bytes) {
    if (!meter_) return;
    Batch& batch = batches_[t];
    batch.bytes += bytes;
    if (++batch.files >= batch_files || batch.bytes >= batch_bytes) flush(t);
  }
  void flush(unsigned t) {
    if (!meter_) return;
    Batch& batch = batches_[t];
    meter_->advance(batch.bytes);
    batch = Batch{};
  }

 private:
  static constexpr unsigned batch_files = 64;
  static constexpr uint64_t batch_bytes = uint64_t{1} << 20;
  struct alignas(64) Batch {
    uint64_t bytes = 0;
    unsigned files = 0;
  };
  std::optional<Reporter::Meter>& meter_;
  std::vector<Batch> batches_;
};

}  // namespace

std::size_t count_reusable_copies(const SeriesCopy& copy, const RunContext& run) {
  if (run.report.options().rebuild) return 0;
  std::atomic<std::size_t> count{0};
  const std::atomic<std::size_t> all{copy.file_count()};
  const CopyKeys key_of(copy, run);
  for_each_file(
      copy, all,
      [&](std::size_t k, unsigned) {
        if (copy_reusable(run, copy, k, key_of(k))) ++count;
      },
      [](unsigned) {});
  return count;
}

void copy_series(const SeriesCopy& copy, Reporter* report, RunContext* run) {
  make_directory_checked(copy.root.c_str());
  for (const SeriesCopy::Group& group : copy.groups)
    make_directory_checked(group.destination.c_str());
  const std::size_t count = copy.file_count();
  std::optional<Reporter::Meter> meter;
  if (report) {
    meter.emplace(*report, "copying " + std::to_string(count) + " files", copy.bytes, "bytes");
  }
  // The files are copied by a few threads at once, in different directories where there are
  // several. After a failure no thread takes a file past it, and every file before it is still
  // copied; the failure reported is that of the first failing file in order. So the run ends as a
  // copy file by file would have: stopped at that file, with every file before it finished.
  const bool reuse = run && !run->report.options().rebuild;
  enum Outcome : uint8_t { untouched, copied, reused, not_made };
  std::vector<uint8_t> outcome(count, untouched);
  // The first copy in order that could not be created, and the first source that could not be
  // opened (its copy is made empty), with why: told with how many there were.
  std::size_t first_not_made = count, first_not_opened = count;
  int not_made_error = 0, not_opened_error = 0;
  std::atomic<std::size_t> not_opened_count{0};
  std::vector<FileIdentity> made(run ? count : 0);
  // The manifest's keys (the copies' paths in the workspace) and the sources' paths of the copies
  // made, formed by the threads as they copy: a series of many files has as many.
  std::vector<std::string> keys(run ? count : 0), record_sources(run ? count : 0);
  std::optional<CopyKeys> key_of;
  if (run) key_of.emplace(copy, *run);
  std::atomic<std::size_t> failed_at{count};
  std::mutex lock;
  std::exception_ptr failure;
  auto fail_at = [&](std::size_t k) {
    std::lock_guard<std::mutex> hold(lock);
    if (k < failed_at) failed_at = k, failure = std::current_exception();
  };
  const OpenDirectories sources(copy, OpenDirectories::sources);
  const OpenDirectories destinations(copy, OpenDirectories::destinations);
  // A copy's identity is only worth recording once it has settled (its times lie well before the
  // moment it is taken), or the next run cannot trust it. So each thread keeps its last copies
  // open, and takes a copy's identity from its descriptor and closes it once it has settled: the
  // end of the run then need not look at it again by its path.
  const unsigned threads = copy_threads(copy);
  const DescriptorRoom room(count < parallel_files ? 0 : threads * held_copies);
  const std::size_t held = room.get() / threads;
  std::vector<OpenCopies> open_copies;
  for (unsigned t = 0; t < threads; ++t)
    open_copies.emplace_back(held);
  MeterBatches batches(meter, threads);
  auto finish = [&](const OpenCopy& open) {
    try {
      char path[path_buffer_size];
      finish_copy(open.written, destinations.place(open.k, path), run ? &made[open.k] : nullptr);
    } catch (...) {
      outcome[open.k] = untouched;
      fail_at(open.k);
    }
  };
  for_each_file(
      copy, failed_at,
      [&](std::size_t k, unsigned t) {
        try {
          std::string key;
          if (run) key = (*key_of)(k);
          // The manifest is only read while the threads work.
          if (reuse && copy_reusable(*run, copy, k, key)) {
            outcome[k] = reused;
            batches.add(t, copy.sources[k].size);
            return;
          }
          char source[path_buffer_size], destination[path_buffer_size];
          int written = -1;
          CopyGaps gaps;
          const uint64_t bytes = copy_planned(copy.sources[k], sources.place(k, source),
                                              destinations.place(k, destination), written, gaps);
          batches.add(t, bytes);
          if (gaps.not_opened != 0 && written >= 0) {
            not_opened_count.fetch_add(1, std::memory_order_relaxed);
            std::lock_guard<std::mutex> hold(lock);
            if (k < first_not_opened) first_not_opened = k, not_opened_error = gaps.not_opened;
          }
          if (written < 0) {
            outcome[k] = not_made;
            std::lock_guard<std::mutex> hold(lock);
            if (k < first_not_made) first_not_made = k, not_made_error = gaps.not_created;
            return;
          }
          outcome[k] = copied;
          OpenCopies& mine = open_copies[t];
          const auto now = std::chrono::steady_clock::now();
          if (held == 0) {
            finish({k, written, now});
          } else {
            if (mine.full()) finish(mine.take());
            mine.add({k, written, now});
            while (!mine.empty() && now - mine.oldest().at > settling_time)
              finish(mine.take());
          }
          if (run) keys[k] = std::move(key), record_sources[k] = copy.source(k);
        } catch (...) {
          fail_at(k);
        }
      },
      [&](unsigned t) {
        while (!open_copies[t].empty())
          finish(open_copies[t].take());
        batches.flush(t);
      });
  if (run) {
    // A copy is recorded only when its source was settled when it was looked at: a change of the
    // source after that shows in its identity. A copy of a missing source, or one not made, is
    // forgotten.
    auto recorded = [&](std::size_t k) { return outcome[k] == copied && copy.sources[k].settled; };
    std::size_t reused_files = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (outcome[k] == reused) {
        ++reused_files;
      } else if (!recorded(k)) {
        run->manifest.forget(keys[k].empty() ? (*key_of)(k) : keys[k]);
      }
    }
    run->manifest.set_copies(count, [&](std::size_t k, std::string& key, CopyRecord& record) {
      if (!recorded(k)) return false;
      key = std::move(keys[k]);
      record = CopyRecord{std::move(record_sources[k]), copy.sources[k], made[k]};
      return true;
    });
    run->totals.reused_copies += reused_files;
    if (reused_files > 0) {
      run->report.note(std::to_string(reused_files) + " of " + std::to_string(count) +
                       " series copies reused: their sources are unchanged");
    }
  }
  if (failure) std::rethrow_exception(failure);
  // Copies that could not be created (a name that goes into a folder the copy does not make, or
  // something else standing in the way) are passed over, as they always were, and told.
  Reporter* told = run ? &run->report : report;
  if (!told) return;
  // "SLI entry 's': <n> <what> could not be <done> ('<path>': <why>): <then>", the first named.
  auto tell = [&](std::size_t n, const std::string& what, const std::string& path, int error,
                  const char* then) {
    told->warning("SLI entry '" + text::escaped(copy.id) + "': " + what + " (" +
                  (n == 1 ? "'" : "the first, '") + text::escaped(path) +
                  "': " + std::strerror(error) + "): " + then);
  };
  if (first_not_opened < count) {
    const std::size_t n = not_opened_count.load();
    tell(n, counted(n, "source", "sources") + " could not be opened", copy.source(first_not_opened),
         not_opened_error, n == 1 ? "its copy is made empty" : "their copies are made empty");
  }
  if (first_not_made < count) {
    const auto n = static_cast<std::size_t>(std::count(outcome.begin(), outcome.end(), not_made));
    tell(n, counted(n, "copy", "copies") + " could not be made", copy.destination(first_not_made),
         not_made_error, n == 1 ? "it is not in the workspace" : "they are not in the workspace");
  }
}

}  // namespace kesp
