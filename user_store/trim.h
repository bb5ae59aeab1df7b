#pragma once

#include <string_view>

namespace user_store {

// The text without the characters of code 32 and below (the space and the control characters) at either
// end: what every caller does to both texts before a check. On UTF-8 this works byte by byte: no
// multi-byte sequence holds such a byte, so U+00A0 and U+3000 stay, as does DEL.
std::string_view Trim(std::string_view text) noexcept;

} // namespace user_store
