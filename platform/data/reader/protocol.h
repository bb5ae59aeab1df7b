#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/files/file_identity.h"
#include "data/password_hash/stored_hash_check.h"
#include "data/query_backend.h"
#include "data/secret.h"

// The messages between a program and its database reader (see reader_backend.h), one frame each: a
// 4-byte little-endian length, then a type byte and the fields. Texts are a 4-byte length and the bytes.
// Whatever comes from the reader is untrusted: every length is checked before it is used.
namespace data::reader {

enum class MessageType : std::uint8_t {
    // To the reader.
    Open = 1,  // the provider and the connection string's entries (the password among them)
    Run = 2,   // a statement and its bound parameters
    Probe = 3, // test builds: try one thing the reader must not be able to do
    // From the reader.
    Opened = 10,   // the dialect, and for a file the identity of what the reader holds
    Result = 11,   // a held result
    Failed = 12,   // an engine's code and message
    Replaced = 13, // the file at the path is no longer the one this reader may read, or the server connection
                   // of a reader that may connect no more is gone: start another
    Waiting = 14,  // a statement starts (1) or stops (0) waiting for another program's lock
    ProbeAnswer = 15,
    // A result laid out in a sealed memory file, whose descriptor comes with the frame (see
    // shared_result.h): the file's size.
    SharedResult = 16,
    // To the reader: a statement, its bound parameters and a typed password to verify against the hashes
    // it reads (data/password_hash/stored_hash_check.h); the answer is Verified or Failed.
    Verify = 20,
    Verified = 21, // whether one matched
};

enum class Provider : std::uint8_t { Jet = 0, PostgreSql = 1 };

// A frame's bytes, wiped when freed: requests hold passwords, answers stored ones.
using Bytes = std::vector<char, WipingAllocator<char>>;

// The largest frame either side accepts: a result is held up to 512 MiB, with its offsets beside it.
constexpr std::size_t kMaxFrame = std::size_t(1) << 30;
constexpr std::size_t kMaxRequestFrame = std::size_t(64) << 20;
// More columns than any engine here returns (SQLite's limit is 256).
constexpr std::uint32_t kMaxColumns = 4096;

struct Entry {
    std::string_view key;
    std::string_view value;
};

// Builders of whole frames, length prefix included.
Bytes OpenFrame(Provider provider, const std::vector<Entry> &entries);
// `fresh`: the reader was started for this statement, so the file it holds was the current one during it.
Bytes RunFrame(std::string_view sql, std::span<const BoundParameter> parameters, bool fresh = false);
Bytes ProbeFrame(std::string_view what);
// `file`: what a file's reader holds; none for a server's.
Bytes OpenedFrame(Dialect dialect, const files::FileIdentity *file = nullptr);
Bytes ResultFrame(const HeldResult &result);
Bytes FailedFrame(int code, std::string_view message);
Bytes ReplacedFrame();
Bytes WaitingFrame(bool waiting);
Bytes ProbeAnswerFrame(std::string_view answer);
Bytes VerifyFrame(std::string_view sql, std::span<const BoundParameter> parameters,
                  const StoredHashCheck &check, bool fresh = false);
Bytes VerifiedFrame(bool matched);
Bytes SharedResultFrame(std::uint64_t size);

// Reads the fields of one frame's body (without its length prefix). Throws EDatabaseError("... damaged
// answer") when a field runs past the end.
class FrameReader {
public:
    explicit FrameReader(std::string_view body) : body_(body) {}
    MessageType Type();
    std::uint8_t Byte();
    std::uint32_t Word();
    std::uint64_t Long();
    std::string_view Text();
    // Whether every byte was read: trailing bytes are a damaged frame too.
    void End() const;
    std::string_view Take(std::size_t count);
    std::size_t Remaining() const noexcept { return body_.size(); }

private:
    std::string_view body_;
};

struct OpenRequest {
    Provider provider = Provider::Jet;
    std::vector<Entry> entries; // views into the frame
};
OpenRequest ReadOpen(FrameReader &frame);

struct RunRequest {
    bool fresh = false;
    std::string_view sql;
    std::vector<BoundParameter> parameters; // views into the frame
};
RunRequest ReadRun(FrameReader &frame);

struct VerifyRequest {
    RunRequest run;
    StoredHashCheck check; // views into the frame
};
VerifyRequest ReadVerify(FrameReader &frame);

struct OpenedAnswer {
    Dialect dialect = Dialect::Sqlite;
    std::optional<files::FileIdentity> file;
};
OpenedAnswer ReadOpened(FrameReader &frame);

// A result from an untrusted reader: its shape is checked (cell count, offsets in order and in bounds)
// before it is handed on.
HeldResult ReadResult(FrameReader &frame);

// The length prefix of a frame, and whether the whole frame is in `buffer`.
std::size_t FrameLength(std::string_view buffer) noexcept;

} // namespace data::reader
