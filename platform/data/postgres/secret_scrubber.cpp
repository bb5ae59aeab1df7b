/*
 * Removes secrets from a server or libpq message before it is shown. Each secret is hidden by
 * HideForm, longest secrets first. It is looked for in its own bytes and, through SingleByteForm,
 * in a one-byte-per-character form. After that, WithoutByteRenderings collapses every run of
 * "0xHH" renderings into one marker. Bytes that are taken out are wiped in the working copies.
 */
#include "data/postgres/secret_scrubber.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "data/postgres/utf8_decoding.h"
#include "data/secret.h"

namespace postgres {
namespace {

constexpr std::size_t kShortestLookedForAnywhere = 4;

// Windows-1252's characters at 0x80-0x9F, where Latin-1 has control characters no text holds.
constexpr char32_t kWindows1252High[32] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178,
};

// The secret in one byte a character, when it is valid UTF-8 with a character outside ASCII and every
// character has such a byte.
std::optional<std::string> SingleByteForm(std::string_view secret) {
    std::string form;
    bool beyondAscii = false;
    for (std::size_t at = 0; at < secret.size();) {
        const auto character = DecodeUtf8(secret, at);
        if (!character)
            return std::nullopt;
        char32_t byte = *character;
        // Below 0x80, and from 0xA0 to 0xFF, a character is its own byte. A character in
        // 0x80-0x9F, or anything from 0x100 up, must be found in the table, where index i gives
        // byte 0x80 + i; otherwise the secret has no single-byte form.
        if (byte >= 0x100 || (byte >= 0x80 && byte < 0xa0)) {
            byte = 0;
            for (char32_t index = 0; index < 32; ++index)
                if (kWindows1252High[index] == *character)
                    byte = 0x80 + index;
            if (byte == 0)
                return std::nullopt;
        }
        beyondAscii = beyondAscii || byte >= 0x80;
        form += char(byte);
    }
    // An all-ASCII secret's form equals its UTF-8 bytes, which are already looked for. "café", by
    // contrast, gives four bytes, the last one 0xE9.
    if (!beyondAscii)
        return std::nullopt;
    return form;
}

void ReplaceAll(std::string &text, std::string_view found, std::string_view by) {
    // The search resumes after the inserted text, so the marker itself is never searched again.
    // Each match is wiped before it is overwritten.
    for (auto at = text.find(found); at != std::string::npos; at = text.find(found, at + by.size())) {
        data::Wipe(text.data() + at, found.size());
        text.replace(at, found.size(), by);
    }
}

void HideForm(std::string &message, std::string_view form) {
    if (form.empty())
        return;
    if (form.size() >= kShortestLookedForAnywhere) {
        ReplaceAll(message, form, kHiddenText);
        return;
    }
    // A short secret such as "ab" is hidden only where it stands as 'ab' or "ab", and its quotes
    // are kept around the marker.
    for (const char quote : {'"', '\''}) {
        const std::string quoted = quote + std::string(form) + quote;
        ReplaceAll(message, quoted, quote + std::string(kHiddenText) + quote);
    }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsWordPart(char c) {
    return IsHexDigit(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_';
}

// Whether "0xHH" starts at `at`, as a word of its own.
bool ByteRenderingAt(std::string_view text, std::size_t at) {
    return at + 4 <= text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
           IsHexDigit(text[at + 2]) && IsHexDigit(text[at + 3]) && (at == 0 || !IsWordPart(text[at - 1])) &&
           (at + 4 == text.size() || !IsWordPart(text[at + 4]));
}

std::string WithoutByteRenderings(std::string_view text) {
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        if (!ByteRenderingAt(text, at)) {
            kept += text[at++];
            continue;
        }
        at += 4;
        // A run such as "0x41 0x42 0x43" is taken whole: at moves 4, then 5 for each rendering led
        // by a space, so the run gives one marker.
        while (at + 5 <= text.size() && text[at] == ' ' && ByteRenderingAt(text, at + 1))
            at += 5;
        kept += kHiddenBytes;
    }
    return kept;
}

} // namespace

std::string WithoutSecrets(std::string message, std::span<const std::string_view> secrets) {
    // The longest first: a shorter one inside it would leave the rest of it standing.
    std::vector<std::string_view> longestFirst(secrets.begin(), secrets.end());
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const auto secret : longestFirst) {
        HideForm(message, secret);
        if (auto form = SingleByteForm(secret)) {
            HideForm(message, *form);
            data::Wipe(form->data(), form->size());
        }
    }
    // Renderings are removed after the secrets are hidden. The working message is then wiped,
    // since it still holds the renderings being dropped.
    std::string kept = WithoutByteRenderings(message);
    data::Wipe(message.data(), message.size());
    return kept;
}

} // namespace postgres
