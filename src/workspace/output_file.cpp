/*
 * Failures of open, write and close all end in fail(), which builds its message from errno; a
 * failed flush is reported by close() alone, since the destructor drops fclose's result.
 */
#include "workspace/output_file.h"

#include <cerrno>

#include "base/error.h"

namespace kesp {

OutputFile::OutputFile(const std::string& path, const char* mode, const char* what)
    : file_(std::fopen(path.c_str(), mode)), path_(path), what_(what) {
  if (!file_) fail("cannot open");
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

void OutputFile::write(const void* data, std::size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) fail("cannot write");
}

void OutputFile::close() {
  std::FILE* file = file_;
  // Cleared before fclose, which ends the stream even when it fails, so the destructor cannot
  // close it again after fail() throws.
  file_ = nullptr;
  errno = 0;
  if (std::fclose(file) != 0) fail("cannot write");
}

void OutputFile::fail(const char* action) {
  std::string reason = errno ? errno_text() : "unknown error";
  throw Error(std::string(action) + " " + what_ + " '" + path_ + "': " + reason);
}

}  // namespace kesp
