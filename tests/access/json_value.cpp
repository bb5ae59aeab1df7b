#include "json_value.h"

#include <cstdlib>
#include <stdexcept>

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Trailing content is an error: for "1 2", Value stops at offset 1, Space moves to 2, and 2
    // differs from the length 3, so Fail reports offset 2.
    JsonValue Document() {
        JsonValue v = Value();
        Space();
        if (at_ != text_.size())
            Fail();
        return v;
    }

private:
    // The offset is where the cursor stood, so the message points at the first byte the parser
    // could not accept.
    [[noreturn]] void Fail() const { throw std::runtime_error("malformed JSON at " + std::to_string(at_)); }
    void Space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    // Skips whitespace before testing. On a mismatch the cursor is left after that whitespace,
    // which does no harm because every caller skips whitespace next anyway.
    bool Take(char c) {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Does not skip whitespace, so callers run Space first. At the end of the text substr returns
    // a shorter view, which simply compares unequal.
    bool Word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w)
            return false;
        at_ += w.size();
        return true;
    }

    JsonValue Value() {
        Space();
        if (at_ >= text_.size())
            Fail();
        char c = text_[at_];
        if (c == '{') {
            ++at_;
            JsonValue::Object members;
            // Handles "{}" first. Otherwise each pass reads one key, a colon and a value, and a
            // following comma starts another pass.
            if (!Take('}')) {
                do {
                    // String expects the opening quote at the cursor itself, so whitespace before
                    // the key must be skipped here.
                    Space();
                    std::string key = String();
                    if (!Take(':'))
                        Fail();
                    // std::map::emplace keeps an existing key, so in {"a":1,"a":2} the second
                    // value is parsed but dropped and "a" stays 1.
                    members.emplace(std::move(key), Value());
                } while (Take(','));
                if (!Take('}'))
                    Fail();
            }
            return {std::move(members)};
        }
        if (c == '[') {
            ++at_;
            JsonValue::Array items;
            if (!Take(']')) {
                do
                    items.push_back(Value());
                while (Take(','));
                if (!Take(']'))
                    Fail();
            }
            return {std::move(items)};
        }
        if (c == '"')
            return {String()};
        // The literals are tried before the number fallback, so that strtod is only reached for
        // anything else.
        if (Word("null"))
            return {nullptr};
        if (Word("true"))
            return {true};
        if (Word("false"))
            return {false};
        const char *begin = text_.data() + at_;
        char *end = nullptr;
        // strtod decides how far the number reaches, and the cursor moves by exactly that length.
        // If it reads nothing, the text is malformed.
        double d = std::strtod(begin, &end);
        if (end == begin)
            Fail();
        at_ += static_cast<std::size_t>(end - begin);
        return {d};
    }

    // Reads exactly four characters as hexadecimal and fails if fewer than four remain.
    unsigned Hex4() {
        if (at_ + 4 > text_.size())
            Fail();
        unsigned v = static_cast<unsigned>(std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16));
        at_ += 4;
        return v;
    }

    // Encodes a code point in one to four bytes. For example, U+00E9 is below 0x800, so it becomes
    // 0xC0|3 and 0x80|0x29, which is C3 A9.
    static void Utf8(std::string &out, char32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    std::string String() {
        if (at_ >= text_.size() || text_[at_] != '"')
            Fail();
        ++at_;
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                Fail();
            char e = text_[at_++];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                char32_t u = Hex4();
                if (u >= 0xD800 && u <= 0xDBFF && Word("\\u")) {
                    char32_t low = Hex4();
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(out, u);
                break;
            }
            // Any other escaped character, such as a quote, a backslash or a slash, stands for
            // itself.
            default:
                out += e;
                break;
            }
        }
        // The loop also ends at the end of the text, so a missing closing quote is caught here.
        if (at_ >= text_.size())
            Fail();
        ++at_;
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

JsonValue JsonValue::Parse(std::string_view text) { return Parser(text).Document(); }
