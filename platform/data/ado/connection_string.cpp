/*
 * Reads a connection string with one routine, ReadEntry, which ParseRaw calls until the text ends.
 * Each raw entry also records the span of text it came from. Parse keeps only pairs with a key and
 * an '='. HasPieceWithoutValue and WithoutKey walk the same raw entries and work from their spans,
 * wiping each decoded value once it is no longer needed. QuoteValue is the inverse for one value.
 */
#include "data/ado/connection_string.h"

#include <algorithm>

#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/secret.h"

namespace connection_string {
namespace {

// Only space and tab count as blank; other whitespace stays part of a key or value.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// One pair starting at `pos`; leaves `pos` after its terminating ';' (or at the end).
struct RawEntry {
    Entry entry;
    // begin and end span the piece in the original text, its terminating ';' included.
    std::size_t begin;
    std::size_t end;
    // False for a bare word with no '='.
    bool hasValue;
};

RawEntry ReadEntry(std::string_view text, std::size_t &pos) {
    RawEntry raw{{}, pos, pos, false};
    // Whichever of '=' or ';' comes first decides it: a ';' first means this piece has no '='.
    const auto equals = text.find_first_of("=;", pos);
    if (equals == std::string_view::npos || text[equals] == ';') {
        // A bare word without '=' carries no value; the grammar ignores it.
        const auto stop = equals == std::string_view::npos ? text.size() : equals;
        raw.entry.key = std::string(TrimBlanks(text.substr(pos, stop - pos)));
        pos = stop == text.size() ? stop : stop + 1;
        raw.end = pos;
        return raw;
    }
    // The key may come out empty, as in "=x"; Parse drops such an entry.
    raw.entry.key = std::string(TrimBlanks(text.substr(pos, equals - pos)));
    raw.hasValue = true;
    pos = equals + 1;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    // A value counts as quoted only when the quote is its first non-blank character; a quote later
    // on stays literal.
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        const char quote = text[pos++];
        for (;;) {
            if (pos >= text.size())
                throw EDatabaseError("Invalid connection string: unterminated quote in the value of '" +
                                     raw.entry.key + "'");
            if (text[pos] == quote) {
                // A doubled quote stands for one, so 'it''s' reads as it's.
                if (pos + 1 < text.size() && text[pos + 1] == quote) {
                    raw.entry.value += quote;
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            raw.entry.value += text[pos++];
        }
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        // After the closing quote only blanks may come before ';' or the end, so a='x'y throws.
        if (pos < text.size() && text[pos] != ';')
            throw EDatabaseError("Invalid connection string: text after the quoted value of '" +
                                 raw.entry.key + "'");
    } else {
        // find gives npos when there is no ';', and min clamps it to the end of the text.
        const auto stop = std::min(text.find(';', pos), text.size());
        raw.entry.value = std::string(TrimBlanks(text.substr(pos, stop - pos)));
        pos = stop;
    }
    if (pos < text.size())
        ++pos;
    raw.end = pos;
    return raw;
}

std::vector<RawEntry> ParseRaw(std::string_view text) {
    std::vector<RawEntry> entries;
    std::size_t pos = 0;
    // Each ReadEntry call moves pos forward by at least one character, so the loop ends. Empty
    // text gives no entries.
    while (pos < text.size())
        entries.push_back(ReadEntry(text, pos));
    return entries;
}

} // namespace

std::vector<Entry> Parse(std::string_view text) {
    std::vector<Entry> entries;
    for (auto &raw : ParseRaw(text))
        if (raw.hasValue && !raw.entry.key.empty())
            entries.push_back(std::move(raw.entry));
    return entries;
}

bool HasPieceWithoutValue(std::string_view text) {
    bool found = false;
    for (auto &raw : ParseRaw(text)) {
        data::Wipe(raw.entry.value.data(), raw.entry.value.size());
        const auto piece = TrimBlanks(text.substr(raw.begin, raw.end - raw.begin));
        // A lone ";" or an empty piece comes from ";;" or trailing blanks and is not counted. In
        // "Password=ab;cd;User=x" the piece "cd;" is found.
        if ((!raw.hasValue || raw.entry.key.empty()) && piece != ";" && !piece.empty())
            found = true;
    }
    return found;
}

std::optional<std::string> Find(const std::vector<Entry> &entries, std::string_view key) {
    // Searches from the back, so the last duplicate wins.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (data::EqualsIgnoringAsciiCase(it->key, key))
            return it->value;
    return std::nullopt;
}

std::string QuoteValue(std::string_view value) {
    const bool needsQuotes = value.find_first_of(";\"'") != std::string_view::npos ||
                             (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
    if (!needsQuotes)
        return std::string(value);
    // Single quotes spare doubling a value that holds only double ones.
    const char quote =
        value.find('"') != std::string_view::npos && value.find('\'') == std::string_view::npos ? '\'' : '"';
    std::string quoted(1, quote);
    for (char c : value) {
        quoted += c;
        if (c == quote)
            quoted += quote;
    }
    quoted += quote;
    return quoted;
}

std::string WithoutKey(std::string_view text, std::string_view key) {
    std::string kept;
    for (auto &raw : ParseRaw(text)) {
        // The value dropped may be a password.
        data::Wipe(raw.entry.value.data(), raw.entry.value.size());
        // Drops every entry with this key, bare words included.
        if (data::EqualsIgnoringAsciiCase(raw.entry.key, key))
            continue;
        kept.append(text.substr(raw.begin, raw.end - raw.begin));
    }
    // Removing the last entry leaves the previous piece's ';' dangling: "a=1;Password=x" gives
    // "a=1;", trimmed to "a=1".
    if (!kept.empty() && kept.back() == ';' && !text.empty() && text.back() != ';')
        kept.pop_back();
    return kept;
}

} // namespace connection_string
