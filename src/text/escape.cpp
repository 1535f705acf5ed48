#include "text/escape.h"

#include <cstdio>

namespace kesp::text {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

std::string first_place(unsigned long long count, unsigned long long line,
                        const std::string* piece) {
  const std::string first = piece        ? "'" + escaped(*piece) + "' on line "
                            : count == 1 ? "line "
                                         : "the first on line ";
  return " (" + first + std::to_string(line) + "): ";
}

}  // namespace kesp::text
