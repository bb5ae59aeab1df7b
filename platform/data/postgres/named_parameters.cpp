/*
 * Rewrites a PostgreSQL statement's :name placeholders as $1, $2 and so on, numbered by first
 * appearance, and collects each name's bound value once. The scan copies string literals, quoted
 * identifiers, comments, dollar-quoted bodies and :: casts unchanged, using the helpers to find
 * where each ends. As a result, a colon inside any of them is never taken as a parameter.
 */
#include "data/postgres/named_parameters.h"

#include "data/database_error.h"

namespace postgres {
namespace {

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNamePart(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The end of the text quoted by `quote` that starts at `pos` (on the opening quote); a doubled quote
// stands for one, and in an E'' string a backslash escapes the next character.
std::size_t QuotedEnd(std::string_view sql, std::size_t pos, char quote, bool backslashEscapes) {
    // The scan starts past the opening quote; an unterminated quote runs to the end of the text.
    for (++pos; pos < sql.size(); ++pos) {
        if (backslashEscapes && sql[pos] == '\\') {
            // The escaped character is skipped, so in E'it\'s' the \' does not close the string.
            ++pos;
        } else if (sql[pos] == quote) {
            // In 'it''s', the doubled quote is one character and not the close.
            if (pos + 1 < sql.size() && sql[pos + 1] == quote)
                ++pos;
            else
                return pos + 1;
        }
    }
    return sql.size();
}

// Block comments nest in PostgreSQL.
std::size_t BlockCommentEnd(std::string_view sql, std::size_t pos) {
    int depth = 0;
    while (pos < sql.size()) {
        if (sql.compare(pos, 2, "/*") == 0) {
            ++depth;
            pos += 2;
        } else if (sql.compare(pos, 2, "*/") == 0) {
            pos += 2;
            if (--depth == 0)
                return pos;
        } else {
            ++pos;
        }
    }
    return sql.size();
}

// A dollar quote $tag$...$tag$ starting at `pos`, or npos when the '$' opens none.
std::size_t DollarQuotedEnd(std::string_view sql, std::size_t pos) {
    std::size_t tagEnd = pos + 1;
    while (tagEnd < sql.size() && IsNamePart(sql[tagEnd]))
        ++tagEnd;
    // A tag must be empty or start with a letter or underscore, so "$1$" opens no quote.
    if (tagEnd >= sql.size() || sql[tagEnd] != '$' || (tagEnd > pos + 1 && !IsNameStart(sql[pos + 1])))
        return std::string_view::npos;
    const auto tag = sql.substr(pos, tagEnd - pos + 1);
    const auto close = sql.find(tag, tagEnd + 1);
    // A dollar quote that is never closed takes the rest of the text.
    return close == std::string_view::npos ? sql.size() : close + tag.size();
}

} // namespace

NumberedStatement NumberParameters(std::string_view sql, std::span<const data::BoundParameter> parameters) {
    NumberedStatement numbered;
    std::vector<std::string_view> names;
    std::size_t pos = 0;
    while (pos < sql.size()) {
        const char c = sql[pos];
        std::size_t next = pos + 1;
        if (c == '\'') {
            // E counts as a prefix only when it is not the end of a longer name: "e'\n'" escapes,
            // but "name'x'" does not.
            const bool escapes = pos > 0 && (sql[pos - 1] == 'E' || sql[pos - 1] == 'e') &&
                                 (pos < 2 || !IsNamePart(sql[pos - 2]));
            next = QuotedEnd(sql, pos, '\'', escapes);
        } else if (c == '"') {
            next = QuotedEnd(sql, pos, '"', false);
        } else if (sql.compare(pos, 2, "--") == 0) {
            // The newline itself is not skipped; it is copied on the next pass. min turns npos
            // into the text's end.
            next = std::min(sql.find('\n', pos), sql.size());
        } else if (sql.compare(pos, 2, "/*") == 0) {
            next = BlockCommentEnd(sql, pos);
        } else if (c == '$' && (pos == 0 || !IsNamePart(sql[pos - 1]))) {
            const auto end = DollarQuotedEnd(sql, pos);
            if (end != std::string_view::npos)
                next = end;
        } else if (c == ':' && pos + 1 < sql.size() && sql[pos + 1] == ':') {
            // "::text" is copied whole, so its second colon never starts a placeholder.
            next = pos + 2;
        } else if (c == ':' && pos + 1 < sql.size() && IsNameStart(sql[pos + 1])) {
            std::size_t end = pos + 1;
            while (end < sql.size() && IsNamePart(sql[end]))
                ++end;
            const auto name = sql.substr(pos + 1, end - pos - 1);
            std::size_t number = 0;
            // A repeated name reuses its number: ":a, :b, :a" becomes "$1, $2, $1", with two
            // values.
            while (number < names.size() && names[number] != name)
                ++number;
            if (number == names.size()) {
                const data::BoundParameter *found = nullptr;
                // When several bound parameters share the name, the last one wins.
                for (const auto &parameter : parameters)
                    if (parameter.name == name)
                        found = &parameter;
                if (!found)
                    throw EDatabaseError("The statement's parameter " + std::to_string(number + 1) + " (" +
                                         std::string(name) + ") has no value");
                names.push_back(name);
                numbered.values.push_back(found->value);
            }
            numbered.text += '$' + std::to_string(number + 1);
            pos = end;
            continue;
        }
        // Copies the span from pos to next unchanged, whether one character or a whole quoted or
        // commented part.
        numbered.text.append(sql.substr(pos, next - pos));
        pos = next;
    }
    return numbered;
}

} // namespace postgres
