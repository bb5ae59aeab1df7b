#pragma once

#include <string>
#include <string_view>

namespace postgres {

// The reason shown for a file libpq could not read, when the file can be read now.
inline constexpr std::string_view kNoReadableReason = "(libpq gave no readable reason)";

// A message of libpq or of the server as a box or a terminal may show it: valid UTF-8 (a byte that is no
// part of a character becomes U+FFFD), no control characters but line ends, no tab before a hint line, no
// line end at its end. libpq 15 leaves the reason unwritten when it cannot read a certificate or key file
// (its strerror_r does not fill the buffer it shows): that reason becomes the system's own words for why
// the file cannot be read.
std::string AsBoxText(std::string_view text);

} // namespace postgres
