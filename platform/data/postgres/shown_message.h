#pragma once

#include <span>
#include <string>
#include <string_view>

namespace postgres {

// A message of libpq or of the server as it may be shown in a box or on a terminal: without the secrets
// (see secret_scrubber.h) and as box text (see box_text.h), both again until nothing changes, since making
// it box text may join the pieces of a secret and hiding one may cut a character.
std::string ShownMessage(std::string_view message, std::span<const std::string_view> secrets);

} // namespace postgres
