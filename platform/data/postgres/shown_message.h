#pragma once

#include <span>
#include <string>
#include <string_view>

namespace postgres {

// A message of libpq or of the server as it may be shown in a box or on a terminal: without the secrets
// (see secret_scrubber.h), as box text (see box_text.h), then without them once more, since dropping a
// control character may join the pieces of one.
std::string ShownMessage(std::string_view message, std::span<const std::string_view> secrets);

} // namespace postgres
