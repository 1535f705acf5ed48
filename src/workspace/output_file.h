#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kesp {

// A stdio output stream whose every write and the close are checked: a failure throws
// kesp::Error naming the path and the system's reason, so a short write is never success.
class OutputFile {
 public:
  // Opens `path` with `mode` ("wb", "ab", "rb+"); `what` names the file's role in messages
  // ("index", "geometry file").
  OutputFile(const std::string& path, const char* mode, const char* what);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, std::size_t size);
  // Flushes and closes; a failed flush (a full disk shows up here) throws.
  void close();

 private:
  [[noreturn]] void fail(const char* action);

  std::FILE* file_;
  std::string path_;
  const char* what_;
};

}  // namespace kesp
