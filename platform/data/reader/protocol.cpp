/*
 * Builds and parses the frames exchanged with the database reader. FrameWriter appends
 * little-endian fields after a four-byte placeholder, and Finish writes the body length into it.
 * Each Read* function takes a FrameReader already past the type byte, pulls fields in the order
 * the matching builder wrote them, and calls End so that leftover bytes count as damage. Run and
 * Verify share one field layout through WriteRun and ReadRunFields. ReadResult checks a result's
 * shape before anything indexes into it.
 */
#include "data/reader/protocol.h"

#include <cstring>

#include "data/database_error.h"

namespace data::reader {
namespace {

// Finish must be the last call, since it moves the bytes out and leaves the writer empty.
class FrameWriter {
public:
    explicit FrameWriter(MessageType type) {
        // The first four bytes hold the length that Finish fills in, so the type byte at offset 4
        // is counted in the body.
        bytes_.resize(4);
        Byte(std::uint8_t(type));
    }
    void Byte(std::uint8_t value) { bytes_.push_back(char(value)); }
    // Least significant byte first: 0x01020304 is written as 04 03 02 01, the order
    // FrameReader::Word reverses.
    void Word(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(char((value >> shift) & 0xff));
    }
    void Long(std::uint64_t value) {
        for (int shift = 0; shift < 64; shift += 8)
            bytes_.push_back(char((value >> shift) & 0xff));
    }
    void Text(std::string_view text) {
        // Bounding the size by kMaxFrame (2^30) keeps the uint32 cast from truncating it.
        if (text.size() > kMaxFrame)
            throw EDatabaseError("A text is too long to hand to the database reader");
        Word(std::uint32_t(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void Raw(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    void Reserve(std::size_t size) { bytes_.reserve(size); }
    Bytes Finish() {
        const std::size_t body = bytes_.size() - 4;
        // For ReplacedFrame the body is only the type byte, so body is 1 and the prefix becomes 01
        // 00 00 00.
        if (body > kMaxFrame)
            throw EDatabaseError("The result is larger than this program holds");
        for (int i = 0; i < 4; ++i)
            bytes_[std::size_t(i)] = char((body >> (8 * i)) & 0xff);
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
};

// Being noreturn lets each check call it and fall through to the next read without an else.
[[noreturn]] void Damaged() { throw EDatabaseError("The database reader sent a damaged answer"); }

// The frames of one yes-or-no, and of one text.
Bytes FlagFrame(MessageType type, bool flag) {
    FrameWriter frame(type);
    frame.Byte(flag ? 1 : 0);
    return frame.Finish();
}

Bytes TextFrame(MessageType type, std::string_view text) {
    FrameWriter frame(type);
    frame.Text(text);
    return frame.Finish();
}

} // namespace

// The entries may hold the password, which is why the result is kept in wiping Bytes.
Bytes OpenFrame(Provider provider, const std::vector<Entry> &entries) {
    FrameWriter frame(MessageType::Open);
    frame.Byte(std::uint8_t(provider));
    frame.Word(std::uint32_t(entries.size()));
    for (const auto &entry : entries) {
        frame.Text(entry.key);
        frame.Text(entry.value);
    }
    return frame.Finish();
}

namespace {

// ReadRunFields reads these fields in exactly this order, so a change to one must be made to the
// other.
void WriteRun(FrameWriter &frame, std::string_view sql, std::span<const BoundParameter> parameters,
              bool fresh) {
    frame.Byte(fresh ? 1 : 0);
    frame.Text(sql);
    frame.Word(std::uint32_t(parameters.size()));
    for (const auto &parameter : parameters) {
        frame.Text(parameter.name);
        frame.Text(parameter.value);
    }
}

} // namespace

Bytes RunFrame(std::string_view sql, std::span<const BoundParameter> parameters, bool fresh) {
    FrameWriter frame(MessageType::Run);
    WriteRun(frame, sql, parameters, fresh);
    return frame.Finish();
}

// The check's fields follow the run fields so that ReadVerify can reuse ReadRunFields and then
// read the password, the absent hash and maxRows.
Bytes VerifyFrame(std::string_view sql, std::span<const BoundParameter> parameters,
                  const StoredHashCheck &check, bool fresh) {
    FrameWriter frame(MessageType::Verify);
    WriteRun(frame, sql, parameters, fresh);
    frame.Text(check.password);
    frame.Text(check.absentHash);
    frame.Long(check.maxRows);
    return frame.Finish();
}

Bytes VerifiedFrame(bool matched) { return FlagFrame(MessageType::Verified, matched); }

Bytes ProbeFrame(std::string_view what) { return TextFrame(MessageType::Probe, what); }

// ReadOpened rejects any byte but 0 or 1 in either flag, so both must be written strictly as 0 or
// 1.
Bytes OpenedFrame(Dialect dialect, const files::FileIdentity *file) {
    FrameWriter frame(MessageType::Opened);
    frame.Byte(dialect == Dialect::PostgreSql ? 1 : 0);
    frame.Byte(file ? 1 : 0);
    if (file) {
        frame.Text(file->RealPath());
        frame.Word(std::uint32_t(file->Present().size()));
        for (const auto &id : file->Present()) {
            frame.Long(id.device);
            frame.Long(id.inode);
        }
    }
    return frame.Finish();
}

Bytes ResultFrame(const HeldResult &result) {
    FrameWriter frame(MessageType::Result);
    // The size is only an estimate: nine bytes per cell (an 8-byte end plus a null byte), the
    // text, and 64 bytes for the counts and names.
    frame.Reserve(64 + result.cellText.size() + 9 * result.cellEnds.size());
    frame.Word(std::uint32_t(result.columns.size()));
    for (const auto &column : result.columns)
        frame.Text(column);
    // The order is rows, cell count, every end, every null byte, then the text size and text;
    // ReadResult expects the same order.
    frame.Long(result.rowCount);
    frame.Long(result.cellEnds.size());
    for (auto end : result.cellEnds)
        frame.Long(end);
    for (bool null : result.cellNull)
        frame.Byte(null ? 1 : 0);
    frame.Long(result.cellText.size());
    frame.Raw(result.cellText);
    return frame.Finish();
}

Bytes FailedFrame(int code, std::string_view message) {
    FrameWriter frame(MessageType::Failed);
    // A negative code such as kConnectionGoneCode (-2) travels as 0xFFFFFFFE, and the int
    // conversion on the reading side turns it back into -2.
    frame.Word(std::uint32_t(code));
    frame.Text(message);
    return frame.Finish();
}

Bytes ReplacedFrame() { return FrameWriter(MessageType::Replaced).Finish(); }

Bytes WaitingFrame(bool waiting) { return FlagFrame(MessageType::Waiting, waiting); }

Bytes ProbeAnswerFrame(std::string_view answer) { return TextFrame(MessageType::ProbeAnswer, answer); }

// Only the size travels in the frame; the memory file's descriptor is passed beside it.
Bytes SharedResultFrame(std::uint64_t size) {
    FrameWriter frame(MessageType::SharedResult);
    frame.Long(size);
    return frame.Finish();
}

// The returned view points into the frame's buffer, so it is valid only while that buffer lives.
std::string_view FrameReader::Take(std::size_t count) {
    if (count > body_.size())
        Damaged();
    const auto taken = body_.substr(0, count);
    body_.remove_prefix(count);
    return taken;
}

MessageType FrameReader::Type() { return MessageType(Byte()); }

std::uint8_t FrameReader::Byte() { return std::uint8_t(Take(1)[0]); }

std::uint32_t FrameReader::Word() {
    const auto bytes = Take(4);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[std::size_t(i)]);
    return value;
}

std::uint64_t FrameReader::Long() {
    const auto bytes = Take(8);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[std::size_t(i)]);
    return value;
}

// A length larger than what is left fails in Take rather than reading past the body.
std::string_view FrameReader::Text() { return Take(Word()); }

void FrameReader::End() const {
    if (!body_.empty())
        Damaged();
}

OpenRequest ReadOpen(FrameReader &frame) {
    OpenRequest request;
    const auto provider = frame.Byte();
    // Only Jet (0) and PostgreSql (1) exist, so any higher byte is damage.
    if (provider > 1)
        Damaged();
    request.provider = Provider(provider);
    const auto count = frame.Word();
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto key = frame.Text();
        request.entries.push_back({key, frame.Text()});
    }
    frame.End();
    return request;
}

OpenedAnswer ReadOpened(FrameReader &frame) {
    OpenedAnswer answer;
    const auto dialect = frame.Byte();
    const auto hasFile = frame.Byte();
    if (dialect > 1 || hasFile > 1)
        Damaged();
    answer.dialect = dialect == 1 ? Dialect::PostgreSql : Dialect::Sqlite;
    if (hasFile == 1) {
        std::string realPath(frame.Text());
        const auto count = frame.Word();
        // Bounding the count by the known suffixes stops a reader from making this loop run
        // billions of times.
        if (count > std::size(files::FileIdentity::kSuffixes))
            Damaged();
        std::vector<files::FileIdentity::Id> present;
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto device = frame.Long();
            present.push_back({device, frame.Long()});
        }
        answer.file.emplace(std::move(realPath), std::move(present));
    }
    frame.End();
    return answer;
}

namespace {

RunRequest ReadRunFields(FrameReader &frame) {
    RunRequest request;
    // Any byte but 1 reads as false; no value here is rejected.
    request.fresh = frame.Byte() == 1;
    request.sql = frame.Text();
    const auto count = frame.Word();
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto name = frame.Text();
        request.parameters.push_back({name, frame.Text()});
    }
    return request;
}

} // namespace

RunRequest ReadRun(FrameReader &frame) {
    RunRequest request = ReadRunFields(frame);
    frame.End();
    return request;
}

VerifyRequest ReadVerify(FrameReader &frame) {
    VerifyRequest request{ReadRunFields(frame), {}};
    request.check.password = frame.Text();
    request.check.absentHash = frame.Text();
    // Read as a 64-bit value and narrowed to size_t.
    request.check.maxRows = std::size_t(frame.Long());
    frame.End();
    return request;
}

HeldResult ReadResult(FrameReader &frame) {
    HeldResult result;
    const auto columns = frame.Word();
    if (columns > kMaxColumns)
        Damaged();
    for (std::uint32_t i = 0; i < columns; ++i)
        result.columns.emplace_back(frame.Text());
    result.rowCount = frame.Long();
    const std::uint64_t cells = frame.Long();
    // With no columns, there must be no cells and rowCount may be at most kMaxFrame. Otherwise
    // cells must equal rows times columns exactly: 3 columns, 2 rows and 6 cells pass, while 7
    // cells fail because 7 % 3 is 1.
    if (columns == 0 ? cells != 0 || result.rowCount > kMaxFrame
                     : result.rowCount > cells || cells / columns != result.rowCount ||
                           cells % columns != 0 || cells > kMaxFrame / 9)
        Damaged();
    // Each cell takes nine bytes of the frame: a count beyond it is damage, not a reservation.
    if (cells > frame.Remaining() / 9)
        Damaged();
    // The resize comes only after the counts are bounded by the bytes actually left.
    result.cellEnds.resize(cells);
    std::uint64_t previous = 0;
    for (auto &end : result.cellEnds) {
        end = frame.Long();
        // Ends must never decrease, so each cell's begin is at most its end. For example, ends 3,
        // 3, 7 give cells of 3, 0 and 4 bytes.
        if (end < previous)
            Damaged();
        previous = end;
    }
    result.cellNull.resize(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const auto null = frame.Byte();
        // Only 0 or 1 is accepted, matching what ResultFrame writes.
        if (null > 1)
            Damaged();
        result.cellNull[i] = null == 1;
    }
    const auto size = frame.Long();
    // The text must be exactly as long as the last end, which keeps every cell inside it; with no
    // cells, previous is 0 and so the text must be empty.
    if (size != previous)
        Damaged();
    // Take rejects a size beyond the remaining bytes, and End then rejects any bytes after the
    // text.
    const auto text = frame.Take(size);
    frame.End();
    result.cellText.assign(text.data(), text.size());
    return result;
}

// Reads only the four-byte prefix and returns 0 while fewer than four bytes have arrived; it does
// not compare the length with buffer.size().
std::size_t FrameLength(std::string_view buffer) noexcept {
    if (buffer.size() < 4)
        return 0;
    std::size_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | std::uint8_t(buffer[std::size_t(i)]);
    return length;
}

} // namespace data::reader
