#include "text/escape.h"

namespace kesp::text {

namespace {

// The escape of one byte into `out` (at least 4 bytes of room): its length, 1 for a byte that
// stays as it is.
int escape_byte(unsigned char byte, char* out) {
  if (byte >= 0x20 && byte != 0x7f) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  out[0] = '\\';
  switch (byte) {
    case '\r':
      out[1] = 'r';
      return 2;
    case '\t':
      out[1] = 't';
      return 2;
    case '\n':
      out[1] = 'n';
      return 2;
  }
  static const char digits[] = "0123456789abcdef";
  out[1] = 'x', out[2] = digits[byte >> 4], out[3] = digits[byte & 15];
  return 4;
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;  // the common byte, without the copy through a piece
      continue;
    }
    char piece[4];
    out.append(piece, static_cast<std::size_t>(escape_byte(byte, piece)));
  }
  return out;
}

void escape_into(std::string_view text, char* out, std::size_t size) {
  if (size == 0) return;
  std::size_t used = 0;
  for (char c : text) {
    char piece[4];
    const auto length = static_cast<std::size_t>(escape_byte(static_cast<unsigned char>(c), piece));
    if (used + length > size - 1) break;
    for (std::size_t k = 0; k < length; ++k)
      out[used++] = piece[k];
  }
  out[used] = '\0';
}

std::string first_place(unsigned long long count, unsigned long long line,
                        const std::string* piece) {
  const std::string first = piece        ? "'" + escaped(*piece) + "' on line "
                            : count == 1 ? "line "
                                         : "the first on line ";
  return " (" + first + std::to_string(line) + "): ";
}

}  // namespace kesp::text
