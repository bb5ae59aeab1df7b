#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The OLE DB connection-string grammar: "key=value" pairs separated by ';'. Keys match without regard to
// ASCII letter case; a value may be quoted with '"' or '\'', a doubled quote inside standing for one.
namespace connection_string {

struct Entry {
    std::string key;
    std::string value;
};

// Throws EDatabaseError on an unterminated quote or text after a closing quote. The message names the
// key at fault, never a value.
std::vector<Entry> Parse(std::string_view text);

// Whether a piece between ';' holds text but no "key=value" (Parse skips it): a value holding an unquoted
// ';' leaves such a piece behind.
bool HasPieceWithoutValue(std::string_view text);

// The value of the last entry with that key, as the grammar's "last one wins".
std::optional<std::string> Find(const std::vector<Entry> &entries, std::string_view key);

// The value as it must stand after "key=" so that Parse gives it back unchanged: as it is when it can,
// quoted otherwise.
std::string QuoteValue(std::string_view value);

// The text again without the entries of the given key (and with the others as they stood).
std::string WithoutKey(std::string_view text, std::string_view key);

} // namespace connection_string
