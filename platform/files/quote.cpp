/*
 * Builds a bounded copy of outside text one byte at a time, so that a message can quote it.
 */
#include "platform/files/quote.h"

namespace platform {

std::string quote_token(std::string_view text) {
  std::string out;
  const std::size_t n = text.size() < kQuoteMax ? text.size() : kQuoteMax;
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
    out += (c >= 0x20 && c <= 0x7E) ? c : '?';
  }
  if (text.size() > kQuoteMax) out += "...";
  return out;
}

}  // namespace platform
