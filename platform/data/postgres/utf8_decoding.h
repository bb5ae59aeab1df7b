#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace postgres {

// The character that starts at `at` when the bytes there are well-formed UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF); `at` then moves past it. Otherwise nullopt, and `at` stays.
inline std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t &at) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0, least = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, value = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, value = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(at + index) & 0xc0) != 0x80)
            return std::nullopt;
        value = value << 6 | (byte(at + index) & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return std::nullopt;
    at += length;
    return value;
}

} // namespace postgres
