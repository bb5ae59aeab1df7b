#include "user_csv.h"

#include <algorithm>
#include <string>

#include "data/database_error.h"
#include "user_rules.h"

namespace users_tool {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class Reader {
public:
    Reader(std::string_view text, const CsvBounds &bounds) : text_(text), bounds_(bounds) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    std::size_t Line() const { return line_; }
    std::size_t RecordLine() const { return recordLine_; }

    // One record's fields; the record's line end is consumed.
    std::vector<std::string> Record() {
        recordLine_ = line_;
        std::vector<std::string> fields;
        for (;;) {
            // Refused at once: a line of commas must not grow a list of fields without end.
            if (fields.size() == 2)
                Fail("a record must have two fields, not more");
            fields.push_back(Field());
            if (AtEnd())
                return fields;
            const char c = text_[pos_];
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
                ++pos_;
            if (text_[pos_] == '\n') {
                ++pos_;
                ++line_;
                return fields;
            }
            Fail("a quoted field must end at a comma or a line end");
        }
    }

    [[noreturn]] void Fail(const std::string &reason) const {
        throw EDatabaseError("CSV line " + std::to_string(recordLine_) + ": " + reason);
    }

private:
    std::string Field() {
        std::string value;
        if (!AtEnd() && text_[pos_] == '"') {
            ++pos_;
            for (;;) {
                if (AtEnd())
                    Fail("a quoted field is not closed");
                const char c = text_[pos_++];
                if (c == '"') {
                    if (!AtEnd() && text_[pos_] == '"') {
                        value.push_back('"');
                        ++pos_;
                        continue;
                    }
                    return value;
                }
                if (c == '\n')
                    ++line_;
                Append(value, c);
            }
        }
        while (!AtEnd()) {
            const char c = text_[pos_];
            if (c == ',' || c == '\n' || (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n'))
                break;
            if (c == '"')
                Fail("a quote inside a field that is not quoted");
            Append(value, c);
            ++pos_;
        }
        return value;
    }

    void Append(std::string &value, char c) const {
        if (value.size() == bounds_.maxFieldBytes)
            Fail("a field is longer than " + std::to_string(bounds_.maxFieldBytes) + " bytes");
        value.push_back(c);
    }

    std::string_view text_;
    const CsvBounds &bounds_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t recordLine_ = 1;
};

} // namespace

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
            for (char c : start)
                if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\r' && c != '\n')
                    return false;
            return !start.empty();
        }
    return false;
}

std::vector<UserRow> ParseUserCsv(std::string_view text, std::vector<std::size_t> *lines,
                                  const CsvBounds &bounds) {
    if (text.size() > bounds.maxFileBytes)
        throw EDatabaseError("The CSV file is larger than this program imports (" +
                             std::to_string(bounds.maxFileBytes >> 20) + " MiB)");
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    if (!ValidUtf8(text)) {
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
    Reader reader(text, bounds);
    const auto header = reader.Record();
    if (header != std::vector<std::string>{"name", "password"})
        reader.Fail("the header must be name,password");
    std::vector<UserRow> rows;
    while (!reader.AtEnd()) {
        if (rows.size() == bounds.maxRecords)
            throw EDatabaseError("CSV line " + std::to_string(reader.Line()) + ": the file has more than " +
                                 std::to_string(bounds.maxRecords) +
                                 " records, more than this program imports");
        auto fields = reader.Record();
        if (fields.size() != 2)
            reader.Fail("a record must have two fields, not " + std::to_string(fields.size()));
        rows.push_back({std::move(fields[0]), std::move(fields[1])});
        if (lines)
            lines->push_back(reader.RecordLine());
    }
    return rows;
}

} // namespace users_tool
