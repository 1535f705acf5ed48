#include "workspace/format.h"

#include <cstring>
#include <string>

#include "workspace/paths.h"

namespace kesp {

void set_fixed_text(FixedText& field, std::string_view text) {
  std::memset(field, 0, fixed_text_size);
  std::size_t length = text.find('\0');
  if (length == std::string_view::npos) length = text.size();
  if (length > fixed_text_size - 1) length = fixed_text_size - 1;
  std::memcpy(field, text.data(), length);
}

std::string_view fixed_text_view(const FixedText& field) {
  return std::string_view(field, strnlen(field, fixed_text_size));
}

std::string fixed_text_cut(std::string_view text) {
  const std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos && zero < fixed_text_size - 1) {
    return "holds a zero byte; the index keeps the " + std::to_string(zero) +
           (zero == 1 ? " byte" : " bytes") + " before it";
  }
  if (text.size() <= fixed_text_size - 1) return "";
  return "is " + std::to_string(text.size()) + " bytes long; the index keeps its first " +
         std::to_string(fixed_text_size - 1);
}

void set_geometry_path(FixedText& field, std::string_view id) {
  std::string id_text(id);
  set_fixed_text(field, bounded_format("geo/%s.kgeo", id_text.c_str()));
}

}  // namespace kesp
