#pragma once

// base/: what every folder uses: the error type (error.h) and string formatting (format.h).

#include <cstddef>
#include <stdexcept>
#include <string>

// Errors of the system's own code.
//
// One type carries every failure: deep code throws a kesp::Error whose message names the file
// (and the line, where there is one) and the reason; the boundary of the script function that
// called that code turns it into a Lua error, and kesp_inspect prints it after its own name.
// Messages are built where the file and the reason are known, in one of two forms:
//   "<file>:<line>: <reason>"   a fault in a file's content (Error::at)
//   "<what> '<file>': <reason>" or "<file>: <reason>"   a file that cannot be read or written
namespace kesp {

class Error : public std::runtime_error {
 public:
  // A message that names its file itself ("cannot open index 'ws/index.kidx': No such file").
  explicit Error(const std::string& message) : std::runtime_error(message), reason_(message) {}

  // A fault of `file` as a whole: "<file>: <reason>".
  Error(const std::string& file, const std::string& reason)
      : std::runtime_error(file + ": " + reason), reason_(reason) {}

  // A fault in the content of `file` at 1-based `line`: "<file>:<line>: <reason>".
  static Error at(const std::string& file, std::size_t line, const std::string& reason) {
    return Error(file + ":" + std::to_string(line), reason);
  }

  // The reason alone, for a caller that shows it beside the file's name itself.
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// An error that ends the whole run at once, whatever the script does about errors: its message
// is written to standard error exactly as it stands and the process exits with status 1.
class FatalError : public Error {
 public:
  using Error::Error;
};

// The system's reason for the current errno ("No such file or directory").
std::string errno_text();

}  // namespace kesp
