/*
 * Narrows a view to drop bytes 0 to 32 at both ends, without copying; all-blank text becomes
 * empty.
 */
#include "user_store/trim.h"

namespace user_store {

namespace {

// The cast keeps bytes 128 and up, negative as a signed char, from counting as blank.
bool IsTrimmed(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

} // namespace

std::string_view Trim(std::string_view text) noexcept {
    while (!text.empty() && IsTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace user_store
