#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesp::text {

// A piece of a file or a script value as a message quotes it: control characters are written as
// escapes (\r, \t, \n, \x01, \x7f), so that a stray carriage return cannot overwrite the terminal
// line the message stands on. Every other byte stays as it is.
std::string escaped(std::string_view text);

// escaped's text written into `out`, which has room for `size` bytes (the last for the ending
// zero), allocating nothing: for a frame that must not throw. The text is cut before the first
// escape that would not fit.
void escape_into(std::string_view text, char* out, std::size_t size);

// Where the first of the `count` things a warning tells of stands, between its subject and its
// reason: " (line 6): " for one, " (the first on line 6): " for more; with `piece`, the first one's
// text, escaped and quoted whatever the count: " ('4/1/1/1' on line 6): ".
std::string first_place(unsigned long long count, unsigned long long line,
                        const std::string* piece = nullptr);

}  // namespace kesp::text
