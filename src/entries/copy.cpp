#include "entries/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/error.h"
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

[[noreturn]] void fail(const char* action, const char* path) {
  throw Error(std::string("cannot ") + action + " '" + path + "': " + errno_text());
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

void copy_file(const char* source, const char* destination) {
  FileDescriptor in(open(source, O_RDONLY | O_CLOEXEC));
  FileDescriptor out(open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return;
  struct stat info;
  // A source that is missing, unreadable or not a file leaves the destination empty.
  if (in.get() < 0 || fstat(in.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
    if (!out.close()) fail("write", destination);
    return;
  }
  bool kernel_copy = S_ISREG(info.st_mode);
  while (kernel_copy) {
    ssize_t copied = copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      // Nothing was copied by a failing call, and the offsets stand where the last call left them.
      kernel_copy = false;
      break;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) fail("write", destination);
    fail("copy to", destination);
  }
  if (!kernel_copy) copy_with_buffer(in.get(), out.get(), source, destination);
  if (!out.close()) fail("write", destination);
}

void copy_slice_series(const RunContext& run, const char* path, const char* id,
                       const variable_info* components, uint32_t component_count,
                       const slice_info* slices, uint32_t slice_count) {
  std::string copy_directory = bounded_format("%s/sli/%s", run.workspace.c_str(), id);
  make_directory(copy_directory.c_str());
  for (uint32_t c = 0; c < component_count; ++c) {
    const char* component = components[c].name;
    std::string directory = bounded_format("%s/%s", copy_directory.c_str(), component);
    make_directory(directory.c_str());
    for (uint32_t s = 0; s < slice_count; ++s) {
      std::string destination = bounded_format("%s/%s", directory.c_str(), slices[s].name);
      std::string source = bounded_format("%s/%s/%s", path, component, slices[s].name);
      copy_file(source.c_str(), destination.c_str());
    }
  }
  std::string boundary = bounded_format("%s/boundary", copy_directory.c_str());
  make_directory(boundary.c_str());
  for (uint32_t s = 0; s < slice_count; ++s) {
    std::string destination = bounded_format("%s/%s", boundary.c_str(), slices[s].name);
    std::string source = bounded_format("%s/boundary/%s", path, slices[s].name);
    copy_file(source.c_str(), destination.c_str());
  }
}

}  // namespace kesp
