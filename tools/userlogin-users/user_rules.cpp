/*
 * Checks names and passwords against the rules the window applies to what is typed, and words each
 * refusal as a sentence or a phrase. Both checks test emptiness, then the ends, then the content,
 * so the first rule broken in that order is the one reported. ValidUtf8 serves those checks and
 * the CSV reader's.
 */
#include "user_rules.h"

#include <cstdint>
#include <cstring>

namespace users_tool {
namespace {

// Bytes 0 to 32; read as unsigned, so a UTF-8 byte of 0x80 or above is never trimmed.
bool Trimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// front and back need a non-empty text; both callers refuse empty text first.
bool TypeableEnds(std::string_view text) { return !Trimmed(text.front()) && !Trimmed(text.back()); }

} // namespace

bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // ASCII, most of any text, eight bytes at a time.
        std::uint64_t word;
        // memcpy reads eight bytes without an aligned load; a word with any top bit set stops the
        // fast path at that word's start.
        for (; i + sizeof word <= text.size(); i += sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word & 0x8080808080808080u)
                break;
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
            ++i;
        if (i == text.size())
            return true;
        const auto c = static_cast<unsigned char>(text[i]);
        // 0xC0 and 0xC1 could only start overlong two-byte forms and 0xF5 up would pass U+10FFFF,
        // so those leads give 0.
        const std::size_t length = c < 0x80                 ? 1
                                   : c >= 0xC2 && c <= 0xDF ? 2
                                   : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        const auto second = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false;
        i += length;
    }
    return true;
}

std::optional<Refusal> NameRefusal(std::optional<std::string_view> name) {
    if (!name || name->empty())
        return Refusal::EmptyName;
    if (!TypeableEnds(*name))
        return Refusal::NameEnds;
    if (!ValidUtf8(*name))
        return Refusal::NameNotUtf8;
    return std::nullopt;
}

std::optional<Refusal> PasswordRefusal(std::optional<std::string_view> password) {
    if (!password || password->empty())
        return Refusal::NoPassword;
    if (!TypeableEnds(*password))
        return Refusal::PasswordEnds;
    // A NUL at either end is already refused as an end byte; this finds one inside, which
    // ValidUtf8 would accept.
    if (password->find('\0') != std::string_view::npos)
        return Refusal::PasswordNul;
    if (!ValidUtf8(*password))
        return Refusal::PasswordNotUtf8;
    return std::nullopt;
}

std::string_view Sentence(Refusal refusal) {
    switch (refusal) {
    case Refusal::EmptyName:
    case Refusal::NameEnds:
        return "A name must not be empty nor begin or end with a space or control character";
    case Refusal::NameNotUtf8:
        return "A name must be UTF-8 text";
    case Refusal::NoPassword:
    case Refusal::PasswordEnds:
        return "A password must not be empty nor begin or end with a space or control character";
    case Refusal::PasswordNul:
        return "A password cannot contain a NUL character";
    case Refusal::PasswordNotUtf8:
        return "A password must be UTF-8 text";
    }
    // Reached only by a value outside the enumerators, which gets an empty text.
    return {};
}

std::string_view Phrase(Refusal refusal) {
    switch (refusal) {
    case Refusal::EmptyName:
        return "an empty name";
    case Refusal::NameEnds:
        return "a name that begins or ends with a space or control character";
    case Refusal::NameNotUtf8:
        return "a name that is not UTF-8";
    case Refusal::NoPassword:
        return "no password";
    case Refusal::PasswordEnds:
        return "a password that begins or ends with a space or control character";
    case Refusal::PasswordNul:
        return "a password with a NUL character";
    case Refusal::PasswordNotUtf8:
        return "a password that is not UTF-8";
    }
    return {};
}

} // namespace users_tool
