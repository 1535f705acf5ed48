#include "entries/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "text/escape.h"
#include "workspace/paths.h"

namespace kesp {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result: a delayed write error can show up here.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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

// Series of fewer files are copied on the script thread alone; larger ones by this many threads.
constexpr std::size_t parallel_files = 32;
constexpr unsigned copy_threads = 4;

// Runs work(k) for every k in [0, count), in order of k, on the script thread and, for a large
// count, helper threads beside it: each takes the next k. Once `stop` is set no k is taken. work
// must not throw. Most of the work on series files waits on the file system (finding, opening,
// creating, closing files), which several threads overlap.
template <typename Work>
void for_each_file(std::size_t count, const std::atomic<bool>& stop, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto take = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t k = next.fetch_add(1);
      if (k >= count) return;
      work(k);
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned t = 1; t < (count < parallel_files ? 1 : copy_threads); ++t)
      helpers.emplace_back(take);
  } catch (const std::system_error&) {
    // No thread to be had: the work goes on with the ones there are.
  }
  take();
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

// Copies through a user-space buffer: for sources and destinations the kernel cannot copy between
// (pipes, devices, some file systems).
void copy_with_buffer(int in, int out, const char* source, const char* destination) {
  constexpr std::size_t buffer_size = 1 << 18;
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  for (;;) {
    ssize_t got = read(in, buffer.get(), buffer_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", source);
    if (got == 0) return;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail("write", destination);
      done += put;
    }
  }
}

}  // namespace

uint64_t copy_file(const char* source, const char* destination, FileIdentity* made) {
  FileDescriptor in(open(source, O_RDONLY | O_CLOEXEC));
  if (in.get() < 0 && lacks_resources(errno)) fail("open", source);
  FileDescriptor out(open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) {
    if (lacks_resources(errno)) fail("create", destination);
    return 0;
  }
  try {
    struct stat info;
    // A source that is missing, unreadable or not a file leaves the destination empty.
    if (in.get() < 0 || fstat(in.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
      if (made) *made = identity_of_descriptor(out.get());
      if (!out.close()) fail("write", destination);
      return 0;
    }
    bool kernel_copy = S_ISREG(info.st_mode);
    // The copy is of the file as it stood when opened: its size then is copied, and no call is
    // spent on finding the end (most series files are small, and each call counts).
    uint64_t left = kernel_copy ? static_cast<uint64_t>(info.st_size) : 0;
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
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) fail("write", destination);
      fail("copy to", destination);
    }
    if (!kernel_copy) copy_with_buffer(in.get(), out.get(), source, destination);
    // Closing changes no time of the file: its identity now is the one after the close, for the
    // price of no lookup of its path.
    if (made) *made = identity_of_descriptor(out.get());
    if (!out.close()) fail("write", destination);
    return S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) - left : 0;
  } catch (...) {
    // No copy written in part stays behind to pass for a whole one.
    unlink(destination);
    throw;
  }
}

SeriesCopy plan_series_copy(RunContext& run, const char* path, const char* id,
                            const variable_info* components, uint32_t component_count,
                            const slice_info* slices, uint32_t slice_count) {
  SeriesCopy copy;
  const std::string root = formed_path("%s/sli/%s", run.workspace.c_str(), id);
  copy.directories.push_back(root);
  copy.files.reserve((std::size_t{component_count} + 1) * slice_count);
  for (uint32_t c = 0; c < component_count; ++c) {
    const char* component = components[c].name;
    const std::string directory = formed_path("%s/%s", root.c_str(), component);
    copy.directories.push_back(directory);
    for (uint32_t s = 0; s < slice_count; ++s) {
      copy.files.push_back({formed_path("%s/%s/%s", path, component, slices[s].name),
                            formed_path("%s/%s", directory.c_str(), slices[s].name),
                            {}});
    }
  }
  const std::string boundary = formed_path("%s/boundary", root.c_str());
  copy.directories.push_back(boundary);
  for (uint32_t s = 0; s < slice_count; ++s) {
    copy.files.push_back({formed_path("%s/boundary/%s", path, slices[s].name),
                          formed_path("%s/%s", boundary.c_str(), slices[s].name),
                          {}});
  }
  // Every source is looked at before anything is written, on several threads; what they found
  // is then taken in order.
  struct Found {
    int error = 0;  // of stat, or 0
    mode_t mode = 0;
    uint64_t size = 0;
  };
  std::vector<Found> found(copy.files.size());
  const std::atomic<bool> never{false};
  for_each_file(copy.files.size(), never, [&](std::size_t k) {
    struct stat info;
    if (stat(copy.files[k].source.c_str(), &info) != 0) {
      found[k].error = errno;
      return;
    }
    found[k].mode = info.st_mode;
    found[k].size = static_cast<uint64_t>(info.st_size);
    if (S_ISREG(info.st_mode)) copy.files[k].source_identity = identity_of(info);
  });
  std::vector<const std::string*> missing;
  for (std::size_t k = 0; k < copy.files.size(); ++k) {
    const Found& file = found[k];
    if (file.error != 0) {
      if (file.error == ENOENT) missing.push_back(&copy.files[k].source);
      continue;
    }
    if (!S_ISREG(file.mode) && !S_ISDIR(file.mode)) {
      throw Error("'" + copy.files[k].source + "' is not a regular file (" + file_kind(file.mode) +
                  "); series files are copied whole");
    }
    if (S_ISREG(file.mode)) copy.bytes += file.size;
  }
  // A missing file gives an empty copy, as it always has; the user hears of each (of the first
  // ten, and how many more).
  const std::string entry = std::string("SLI entry '") + text::escaped(id) + "'";
  for (std::size_t k = 0; k < missing.size() && k < 10; ++k) {
    run.report.warning(entry + ": '" + text::escaped(*missing[k]) +
                       "' does not exist: its copy is made empty");
  }
  if (missing.size() > 10) {
    run.report.warning(entry + ": " + std::to_string(missing.size() - 10) +
                       " more files of the series do not exist: their copies are made empty");
  }
  return copy;
}

namespace {

// Whether the copy of `file` that an earlier run made can stay: it copied this very source, the
// source is unchanged, and the copy is still what was copied (each by a settled identity).
bool copy_reusable(const RunContext& run, const SeriesCopy::File& file) {
  if (!file.source_identity.exists) return false;
  const CopyRecord* record = run.manifest.copy(run.relative(file.destination));
  return record && record->source == file.source &&
         unchanged_by_identity(record->source_identity, file.source_identity) &&
         unchanged_by_identity(record->output_identity, identify(file.destination));
}

}  // namespace

std::size_t count_reusable_copies(const SeriesCopy& copy, const RunContext& run) {
  if (run.report.options().rebuild) return 0;
  std::atomic<std::size_t> count{0};
  const std::atomic<bool> never{false};
  for_each_file(copy.files.size(), never, [&](std::size_t k) {
    if (copy_reusable(run, copy.files[k])) ++count;
  });
  return count;
}

void copy_series(const SeriesCopy& copy, Reporter* report, RunContext* run) {
  for (const std::string& directory : copy.directories)
    make_directory_checked(directory.c_str());
  std::optional<Reporter::Meter> meter;
  if (report) {
    meter.emplace(*report, "copying " + std::to_string(copy.files.size()) + " files", copy.bytes,
                  "bytes");
  }
  // The files are copied by a few threads at once: most of a small file's copy is waiting on the
  // file system (opening, creating, closing), which several threads overlap. Each takes the next
  // file in order; after a failure no thread takes another. The failure reported is that of the
  // first failing file in order, which is the one a copy file by file would have stopped at: every
  // file before it was taken earlier and is finished.
  const std::size_t count = copy.files.size();
  const bool reuse = run && !run->report.options().rebuild;
  enum Outcome : uint8_t { untouched, copied, reused };
  std::vector<uint8_t> outcome(count, untouched);
  std::vector<FileIdentity> made(run ? count : 0);
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::size_t failed_at = count;
  std::exception_ptr failure;
  for_each_file(count, stop, [&](std::size_t k) {
    try {
      const SeriesCopy::File& file = copy.files[k];
      // The manifest is only read while the threads work.
      if (reuse && copy_reusable(*run, file)) {
        outcome[k] = reused;
        if (meter) meter->advance(file.source_identity.size);
        return;
      }
      const uint64_t bytes =
          copy_file(file.source.c_str(), file.destination.c_str(), run ? &made[k] : nullptr);
      outcome[k] = copied;
      if (meter) meter->advance(bytes);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (k < failed_at) failed_at = k, failure = std::current_exception();
      stop = true;
    }
  });
  if (run) {
    // A copy is recorded only when its source was settled when it was looked at: a change of the
    // source after that shows in its identity. A copy of a missing source, or one not made, is
    // forgotten.
    std::size_t reused_files = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const SeriesCopy::File& file = copy.files[k];
      const std::string key = run->relative(file.destination);
      if (outcome[k] == reused) {
        ++reused_files;
      } else if (outcome[k] == copied && file.source_identity.settled) {
        run->manifest.set(key, CopyRecord{file.source, file.source_identity, made[k]});
      } else {
        run->manifest.forget(key);
      }
    }
    run->totals.reused_copies += reused_files;
    if (reused_files > 0) {
      run->report.note(std::to_string(reused_files) + " of " + std::to_string(count) +
                       " series copies reused: their sources are unchanged");
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void copy_slice_series(RunContext& run, const char* path, const char* id,
                       const variable_info* components, uint32_t component_count,
                       const slice_info* slices, uint32_t slice_count) {
  copy_series(plan_series_copy(run, path, id, components, component_count, slices, slice_count));
}

}  // namespace kesp
