// Text from outside (an argument, a script line, a file name) as a message
// quotes it: never more than a line's worth, never raw bytes that a terminal
// would act on.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kQuoteMax = 80;

// At most kQuoteMax characters of text, printable ASCII only (any other byte
// as '?'), and "..." after them when the text was cut.
std::string quote_token(std::string_view text);

}  // namespace platform
