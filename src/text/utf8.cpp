#include "text/utf8.h"

#include <cstdint>

namespace kesp::text {
namespace {

// The length of the sequence that `lead` starts (0: it starts none) and the range its second byte
// must lie in; every later byte lies in 0x80-0xbf.
struct Lead {
  int length;
  uint8_t low, high;
};

Lead lead_of(uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xc2) return {0, 0, 0};  // a continuation byte, or an overlong two-byte lead
  if (lead < 0xe0) return {2, 0x80, 0xbf};
  if (lead == 0xe0) return {3, 0xa0, 0xbf};  // no overlong three-byte form
  if (lead == 0xed) return {3, 0x80, 0x9f};  // no surrogates
  if (lead < 0xf0) return {3, 0x80, 0xbf};
  if (lead == 0xf0) return {4, 0x90, 0xbf};  // no overlong four-byte form
  if (lead < 0xf4) return {4, 0x80, 0xbf};
  if (lead == 0xf4) return {4, 0x80, 0x8f};  // nothing past U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Lead lead = lead_of(static_cast<uint8_t>(text[i]));
    if (lead.length == 1) {
      out += text[i++];
      continue;
    }
    // The lead and the continuation bytes that fit, up to the first that does not.
    std::size_t end = i + 1;
    if (lead.length > 1) {
      for (int k = 1; k < lead.length && end < text.size(); ++k, ++end) {
        const uint8_t byte = static_cast<uint8_t>(text[end]);
        const uint8_t low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xbf;
        if (byte < low || byte > high) break;
      }
    }
    if (lead.length > 1 && end - i == static_cast<std::size_t>(lead.length)) {
      out.append(text, i, end - i);
    } else {
      out += "\xef\xbf\xbd";
    }
    i = end;
  }
  return out;
}

}  // namespace kesp::text
