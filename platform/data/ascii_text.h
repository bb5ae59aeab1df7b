#pragma once

#include <string>
#include <string_view>

namespace data {

inline char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only ASCII letters change: keys and names are compared so, whatever the locale.
inline std::string AsciiLowered(std::string_view text) {
    std::string lowered(text);
    for (char &c : lowered)
        c = AsciiLower(c);
    return lowered;
}

// Names in connection strings and result columns match without regard to ASCII letter case only.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

} // namespace data
