/*
 * Fits text into the index records' 512-byte fields, with one rule for what is kept behind both
 * the stored bytes and the warning.
 */
#include "workspace/format.h"

#include <cstring>
#include <string>

#include "workspace/paths.h"

namespace kesp {

std::string_view fixed_text_kept(std::string_view text) {
  // Without a zero byte, find gives npos and the first substr keeps everything.
  return text.substr(0, text.find('\0')).substr(0, fixed_text_size - 1);
}

void set_fixed_text(FixedText& field, std::string_view text) {
  std::memset(field, 0, fixed_text_size);
  const std::string_view kept = fixed_text_kept(text);
  // At most 511 bytes are copied, so a zero still ends the field.
  std::memcpy(field, kept.data(), kept.size());
}

std::string_view fixed_text_view(const FixedText& field) {
  return std::string_view(field, strnlen(field, fixed_text_size));
}

std::string fixed_text_cut(std::string_view text) {
  const std::size_t kept = fixed_text_kept(text).size();
  if (kept == text.size()) return "";
  // Cut short of 511 bytes, it stops at a zero byte.
  if (kept < fixed_text_size - 1) {
    return "holds a zero byte; the index keeps the " + std::to_string(kept) +
           (kept == 1 ? " byte" : " bytes") + " before it";
  }
  // A zero byte at offset 511 or later is reported here, as excess length.
  return "is " + std::to_string(text.size()) + " bytes long; the index keeps its first " +
         std::to_string(fixed_text_size - 1);
}

void set_geometry_path(FixedText& field, std::string_view id) {
  // A view need not end in a zero byte, which %s relies on.
  std::string id_text(id);
  set_fixed_text(field, bounded_format("geo/%s.kgeo", id_text.c_str()));
}

}  // namespace kesp
