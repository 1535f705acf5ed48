#pragma once

#include <string>
#include <string_view>

namespace kesp::text {

// A piece of a file or a script value as a message quotes it: control characters are written as
// escapes (\r, \t, \n, \x01, \x7f), so that a stray carriage return cannot overwrite the terminal
// line the message stands on. Every other byte stays as it is.
std::string escaped(std::string_view text);

}  // namespace kesp::text
