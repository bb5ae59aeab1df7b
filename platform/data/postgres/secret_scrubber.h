#pragma once

#include <span>
#include <string>
#include <string_view>

namespace postgres {

// What stands in a message where a secret or quoted bytes were.
inline constexpr std::string_view kHiddenText = "(hidden)";
inline constexpr std::string_view kHiddenBytes = "(bytes not shown)";

// The message without any of the secrets (passwords, bound values): each looked for as its UTF-8 bytes and,
// where it has one, as its Latin-1 / Windows-1252 form, the encodings a server may quote it in. Every run
// of "0x.." byte renderings goes too: the server quotes so the bytes of a value it could not convert,
// which may be a piece of a typed password. A secret under 4 bytes is looked for only where it stands
// quoted: anywhere, it would be found inside ordinary words.
std::string WithoutSecrets(std::string message, std::span<const std::string_view> secrets);

} // namespace postgres
