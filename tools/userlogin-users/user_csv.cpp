/*
 * Tells whether a file's start looks like a user CSV or like plain text, and parses a whole user
 * CSV buffer into name and password rows. ParseUserCsv bounds the size, skips a byte-order mark
 * and checks UTF-8 and NUL across the whole text before the Reader walks it record by record. The
 * Reader unquotes quoted fields inside the caller's buffer, so each returned row points into that
 * buffer.
 */
#include "user_csv.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "data/database_error.h"
#include "user_rules.h"

namespace users_tool {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Jumps from newline to newline with memchr; a lone CR is not counted, so CR LF and LF endings
// both count one per line.
std::size_t LineEnds(const char *text, std::size_t size) {
    std::size_t count = 0;
    for (const char *end = text + size;
         text < end && (text = static_cast<const char *>(std::memchr(text, '\n', std::size_t(end - text))));
         ++text)
        ++count;
    return count;
}

// Moves pos_ forward only; line_ is the line pos_ is on, and recordLine_ is the line the current
// record began on, which every failure names.
class Reader {
public:
    Reader(std::span<char> text, const CsvBounds &bounds)
        : text_(text.data()), size_(text.size()), bounds_(bounds) {}

    bool AtEnd() const { return pos_ >= size_; }
    std::size_t Line() const { return line_; }
    std::size_t RecordLine() const { return recordLine_; }

    // One record's fields, how many there are (one or two); the record's line end is consumed.
    std::size_t Record(std::string_view (&fields)[2]) {
        recordLine_ = line_;
        std::size_t count = 0;
        for (;;) {
            // Refused at once: a line of commas must not go on without end.
            if (count == 2)
                Fail("a record must have two fields, not more");
            fields[count++] = Field();
            if (AtEnd())
                return count;
            const char c = text_[pos_];
            if (c == ',') {
                ++pos_;
                continue;
            }
            // An unquoted field stops only at a comma, LF, CR LF or the end, so a lone CR, or any
            // other byte, can reach the failure below only after a quoted field.
            if (c == '\r' && pos_ + 1 < size_ && text_[pos_ + 1] == '\n')
                ++pos_;
            if (text_[pos_] == '\n') {
                ++pos_;
                ++line_;
                return count;
            }
            Fail("a quoted field must end at a comma or a line end");
        }
    }

    [[noreturn]] void Fail(const std::string &reason) const {
        throw EDatabaseError("CSV line " + std::to_string(recordLine_) + ": " + reason);
    }

private:
    std::string_view Field() {
        const std::size_t bound = bounds_.maxFieldBytes;
        if (!AtEnd() && text_[pos_] == '"') {
            ++pos_;
            // Unquoted over its own bytes, a run between quotes at a time: what is written never passes
            // what is read.
            char *const value = text_ + pos_;
            std::size_t length = 0;
            // For "a""b" the first run keeps a, the doubled quote writes one quote over the first
            // of the pair, and b moves back a byte to follow it, leaving a"b at the field's first
            // byte.
            for (;;) {
                const auto *quote =
                    AtEnd() ? nullptr
                            : static_cast<const char *>(std::memchr(text_ + pos_, '"', size_ - pos_));
                const std::size_t run = (quote ? std::size_t(quote - text_) : size_) - pos_;
                // Every byte of the value counts, a quote written for two as well.
                if (run > bound - length)
                    TooLong();
                // length never passes bound, so bound - length above cannot wrap; newlines inside
                // quotes still advance line_, so later records name their true line.
                line_ += LineEnds(text_ + pos_, run);
                if (value + length != text_ + pos_)
                    std::memmove(value + length, text_ + pos_, run);
                length += run;
                pos_ += run;
                if (AtEnd())
                    Fail("a quoted field is not closed");
                ++pos_;
                if (AtEnd() || text_[pos_] != '"')
                    return {value, length};
                if (length == bound)
                    TooLong();
                value[length++] = '"';
                ++pos_;
            }
        }
        const std::size_t begin = pos_;
        for (; !AtEnd(); ++pos_) {
            const char c = text_[pos_];
            if (kSpecial[static_cast<unsigned char>(c)]) {
                if (c == ',' || c == '\n' || (c == '\r' && pos_ + 1 < size_ && text_[pos_ + 1] == '\n'))
                    break;
                if (c == '"')
                    Fail("a quote inside a field that is not quoted");
            }
            // Tested on the byte after bound accepted ones: a field of exactly maxFieldBytes bytes
            // ends or meets a terminator first and passes, one byte more fails.
            if (pos_ - begin == bound)
                TooLong();
        }
        return {text_ + begin, pos_ - begin};
    }

    [[noreturn]] void TooLong() const {
        Fail("a field is longer than " + std::to_string(bounds_.maxFieldBytes) + " bytes");
    }

    // The bytes that may end an unquoted field or make it fail.
    static constexpr std::array<bool, 256> kSpecial = [] {
        std::array<bool, 256> special{};
        for (const unsigned char c : {',', '\n', '\r', '"'})
            special[c] = true;
        return special;
    }();

    // Writable because quoted fields are rewritten in place; bounds_ is a reference, so the Reader
    // must not outlive the CsvBounds it was given.
    char *const text_;
    const std::size_t size_;
    const CsvBounds &bounds_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t recordLine_ = 1;
};

} // namespace

// Only the exact header counts, both fields plain or both quoted, then the end or a line end:
// "name,passwords" and mixed quoting are refused.
bool LooksLikeUserCsv(std::string_view start) {
    if (start.starts_with(kByteOrderMark))
        start.remove_prefix(kByteOrderMark.size());
    for (std::string_view header : {"name,password", "\"name\",\"password\""})
        if (start.starts_with(header)) {
            const std::string_view rest = start.substr(header.size());
            return rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n");
        }
    return false;
}

bool LooksLikeText(std::string_view start) {
    if (start.starts_with(kByteOrderMark))
        start.remove_prefix(kByteOrderMark.size());
    start = start.substr(0, 4096);
    // A character cut at the end of the sample is no fault.
    for (std::size_t cut = 0; cut < 4 && cut < start.size(); ++cut)
        if (ValidUtf8(start.substr(0, start.size() - cut))) {
            // Reached once the sample is valid UTF-8 with 0 to 3 trailing bytes dropped, so a
            // character split after its first bytes is forgiven; the control-byte test still
            // covers the whole sample.
            for (char c : start)
                if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\r' && c != '\n')
                    return false;
            return !start.empty();
        }
    return false;
}

std::vector<CsvRow> ParseUserCsv(std::span<char> bytes, const CsvBounds &bounds) {
    if (bytes.size() > bounds.maxFileBytes)
        throw EDatabaseError("The CSV file is larger than this program imports (" +
                             std::to_string(bounds.maxFileBytes >> 20) + " MiB)");
    if (std::string_view(bytes.data(), bytes.size()).starts_with(kByteOrderMark))
        bytes = bytes.subspan(kByteOrderMark.size());
    const std::string_view text(bytes.data(), bytes.size());
    if (!ValidUtf8(text)) {
        // Finds the first line, counted from one after the mark, that is not valid UTF-8 on its
        // own, so the message names a line without quoting its bytes.
        std::size_t line = 1;
        for (std::size_t start = 0, end; start < text.size(); start = end + 1, ++line) {
            end = std::min(text.find('\n', start), text.size());
            if (!ValidUtf8(text.substr(start, end - start)))
                break;
        }
        throw EDatabaseError("CSV line " + std::to_string(line) + ": not valid UTF-8");
    }
    if (text.find('\0') != std::string_view::npos)
        throw EDatabaseError("The CSV file holds a NUL character");
    Reader reader(bytes, bounds);
    std::string_view fields[2];
    if (reader.Record(fields) != 2 || fields[0] != "name" || fields[1] != "password")
        reader.Fail("the header must be name,password");
    std::vector<CsvRow> rows;
    // A row a line at most: the rows of a large file are never copied as they grow.
    rows.reserve(std::min(LineEnds(text.data(), text.size()) + 1, bounds.maxRecords));
    while (!reader.AtEnd()) {
        // Tested before each record is read: a file of exactly maxRecords rows passes, and the
        // message names the line the extra record starts on.
        if (rows.size() == bounds.maxRecords)
            throw EDatabaseError("CSV line " + std::to_string(reader.Line()) + ": the file has more than " +
                                 std::to_string(bounds.maxRecords) +
                                 " records, more than this program imports");
        const std::size_t count = reader.Record(fields);
        // An empty line reads as one empty field and fails here; a final line end leaves the
        // reader at the end, so it adds no row.
        if (count != 2)
            reader.Fail("a record must have two fields, not " + std::to_string(count));
        rows.push_back({fields[0], fields[1], reader.RecordLine()});
    }
    return rows;
}

} // namespace users_tool
