// The CSV reader of import: fields unquoted over their own bytes must never spoil a later field, lines are
// counted through quoted line ends, and every bound holds for every byte of a field.
#include "user_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/database_error.h"
#include "user_rules.h"

namespace {

using users_tool::CsvBounds;
using users_tool::ParseUserCsv;

// Owning copy of a parsed row: the parser's fields point into the text it was given, which Parse
// destroys on return, so each field is copied here before rows are compared.
struct Row {
    std::string name, password;
    std::size_t line;
    // Defaulted equality compares name, password and line, so each expected row also pins the line
    // its record starts on.
    bool operator==(const Row &) const = default;
};

// Lets gtest print rows in failure messages, each string quoted and escaped so a carriage return
// or a quote inside a field shows.
std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << "{" << testing::PrintToString(row.name) << ", " << testing::PrintToString(row.password)
               << ", line " << row.line << "}";
}

// Takes the text by value because the parser rewrites its bytes in place through the mutable span;
// the default bounds are those of CsvBounds.
std::vector<Row> Parse(std::string text, const CsvBounds &bounds = {}) {
    std::vector<Row> rows;
    for (const auto &row : ParseUserCsv(std::span(text.data(), text.size()), bounds))
        rows.push_back({std::string(row.name), std::string(row.password), row.line});
    return rows;
}

// Returns the EDatabaseError message for text that must fail; the marker returned otherwise begins
// no expected message, so a file that parses makes its case fail.
std::string Failure(std::string text, const CsvBounds &bounds = {}) {
    try {
        ParseUserCsv(std::span(text.data(), text.size()), bounds);
    } catch (const EDatabaseError &error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(UserCsv, FieldsAreReadInPlace) {
    struct Case {
        const char *label;
        std::string text;
        std::vector<Row> rows;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"doubled quotes in both fields", "name,password\n\"a\"\"b\",\"c\"\"\"\"d\"\nnext,pw\n",
         {{"a\"b", "c\"\"d", 2}, {"next", "pw", 3}}},
        {"a quote alone", "name,password\n\"\"\"\",\"\"\"x\"\n", {{"\"", "\"x", 2}}},
        {"quoted line ends move the line count", "name,password\r\n\"two\r\nlines\",\"and\nthree\nhere\"\r\nlast,pw",
         {{"two\r\nlines", "and\nthree\nhere", 2}, {"last", "pw", 6}}},
        {"a carriage return alone stays in a field", "name,password\na\rb,c\r\r\n", {{"a\rb", "c\r", 2}}},
        {"empty fields", "name,password\n,\n\"\",\"\"\n", {{"", "", 2}, {"", "", 3}}},
        {"quoted header after a byte-order mark", "\xEF\xBB\xBF\"name\",\"password\"\nZo\xC3\xAB,\"p,w\"\n",
         {{"Zo\xC3\xAB", "p,w", 2}}},
        {"no rows", "name,password", {}},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(Parse(c.text), c.rows) << c.label;
}

// Failures are matched by prefix, so the case of the line after a quoted line end checks only how
// its message begins. The NUL case builds its text with an explicit length of 18 bytes, since a
// literal read as a C string would stop at the NUL.
TEST(UserCsv, AFaultyFileFailsNamingItsLine) {
    // Small bounds make the edges testable: in the last check 'abcdefgh' is 8 bytes, the quoted
    // password with its doubled quote unquotes to abcdefg and one quote, also 8 bytes, and there
    // are exactly 2 records.
    const CsvBounds bounds{.maxFieldBytes = 8, .maxRecords = 2};
    struct Case {
        const char *label;
        std::string text, failure;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"another header", "name,pass\n", "CSV line 1: the header must be name,password"},
        {"a header of one field", "name\n", "CSV line 1: the header must be name,password"},
        {"a quoted field not closed", "name,password\nok,1\n\"open,2\n", "CSV line 3: a quoted field is not closed"},
        {"three fields", "name,password\nok,1,x\n", "CSV line 2: a record must have two fields, not more"},
        {"one field", "name,password\nalone\n", "CSV line 2: a record must have two fields, not 1"},
        {"a bare quote", "name,password\nbad\"q,1\n", "CSV line 2: a quote inside a field that is not quoted"},
        {"text after a closing quote", "name,password\n\"a\"x,1\n", "CSV line 2: a quoted field must end at a comma or a line end"},
        {"the line after a quoted line end", "name,password\n\"a\nb\",1\nc\"d,2\n", "CSV line 4: a quote inside"},
        {"an unquoted field past the bound", "name,password\nabcdefghi,1\n", "CSV line 2: a field is longer than 8 bytes"},
        {"a quoted field past the bound", "name,password\n\"abcdefghi\",1\n", "CSV line 2: a field is longer than 8 bytes"},
        {"a doubled quote past the bound", "name,password\n\"abcdefgh\"\"\",1\n", "CSV line 2: a field is longer than 8 bytes"},
        {"more records than the bound", "name,password\na,1\nb,2\nc,3\n", "CSV line 4: the file has more than 2 records"},
        {"not UTF-8", "name,password\na,1\nb\xC3,2\n", "CSV line 3: not valid UTF-8"},
        {"a NUL", std::string("name,password\na,\0\n", 18), "The CSV file holds a NUL character"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(Failure(c.text, bounds).rfind(c.failure, 0), 0u)
            << c.label << ": " << Failure(c.text, bounds);
    // At the bounds, nothing fails.
    EXPECT_EQ(Parse("name,password\nabcdefgh,\"abcdefg\"\"\"\nb,2\n", bounds),
              (std::vector<Row>{{"abcdefgh", "abcdefg\"", 2}, {"b", "2", 3}}));
}

// ASCII is taken eight bytes at a time: what follows a run, wherever it ends, is still decoded.
TEST(UserCsv, Utf8IsCheckedAfterEveryRunOfAscii) {
    // A tail put after a run of ASCII, and whether the whole string is valid UTF-8.
    struct Case {
        std::string tail;
        bool valid;
    };
    // clang-format off
    const std::vector<Case> tails = {
        {"", true},
        {"\xC3\xAB", true},             // a two-byte character
        {"\xF0\x9F\x98\x80", true},     // four bytes
        {"\xC3", false},                // cut at the end
        {"\xC3x", false},               // a continuation byte missing
        {"\x80", false},                // a continuation byte alone
        {"\xC0\xAF", false},            // an overlong form
        {"\xED\xA0\x80", false},        // a surrogate
        {"\xF4\x90\x80\x80", false},    // past U+10FFFF
        {"\xC3\xAB" "abcdefghij" "\xFF", false}, // a fault after a second run
    };
    // clang-format on
    for (std::size_t run = 0; run <= 17; ++run)
        for (const Case &c : tails) {
            // Runs of 0 to 17 'a' bytes end the ASCII at every offset within two 8-byte blocks and
            // one byte past them.
            EXPECT_EQ(users_tool::ValidUtf8(std::string(run, 'a') + c.tail), c.valid)
                << run << " ASCII bytes, then " << testing::PrintToString(c.tail);
            // The same with ASCII after the tail, so a fault must be found in the middle of the
            // text and not only at its end.
            EXPECT_EQ(users_tool::ValidUtf8(std::string(run, 'a') + c.tail + "tail after it"), c.valid)
                << run << " ASCII bytes, then " << testing::PrintToString(c.tail) << " and more";
        }
}

} // namespace
