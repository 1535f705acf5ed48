#pragma once

#include <string>
#include <string_view>

namespace kesp::text {

// `text` as well-formed UTF-8: each maximal ill-formed subpart (a byte that starts no sequence,
// or the start of a sequence cut short, overlong, a surrogate or past U+10FFFF) becomes U+FFFD,
// the Unicode standard's recommended practice and what the JSON summary prints. Formats that must
// hold UTF-8, as glTF's JSON does, take names through it: the index stores a name as the bytes
// the script gave, which may be Latin-1 or cut in the middle of a character.
std::string valid_utf8(std::string_view text);

}  // namespace kesp::text
