#pragma once

#include <stdexcept>
#include <string>

namespace kesp {

// The one error type of the system's own code. Deep code throws it with a message that names the
// file (and line, where there is one) and the reason; the script function that called that code
// turns it into a Lua error at its boundary.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// "reason" text of the current errno, for messages such as "cannot open 'x': No such file".
std::string errno_text();

}  // namespace kesp

namespace kesp {

// An error that ends the whole run at once, whatever the script does about errors: its message
// is written to standard error exactly as it stands and the process exits with status 1.
class FatalError : public Error {
 public:
  using Error::Error;
};

}  // namespace kesp
