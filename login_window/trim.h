#pragma once

#include <QByteArray>

#include <string_view>

#include "data/secret.h"

namespace login_window {

// The text without the characters of code 32 and below (the space and the control characters) at either
// end. On UTF-8 this works byte by byte: no multi-byte sequence holds such a byte, so U+00A0 and U+3000
// stay, as does DEL.
std::string_view Trim(std::string_view text) noexcept;

// The trimmed copy of a box's text as UTF-8, and `utf8` wiped: either text may be a password.
data::Secret TrimmedCopy(QByteArray utf8);

} // namespace login_window
