#pragma once

#include <chrono>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/database_error.h"
#include "data/query_backend.h"
#include "data/reader/protocol.h"
#include "data/reader/reader_process.h"

namespace data::reader {

// The program's name for its reader, looked for where its modules are.
inline constexpr const char *kReaderFileName = "userlogin-reader";

// The reader beside the running program's modules: the first folder of the loader's search path for the
// program (its run path) that holds it. Throws EDatabaseError when none does.
std::string DefaultReaderExecutable();

// Starts the default reader now, before any connection needs one, so that its start overlaps the
// program's own (the window calls it first thing in main); the first connection that needs the default
// reader takes it. A failure is left for that connection to meet. Not for a library: it keeps the reader
// in a static. Tests name the reader; empty is the default one.
void StartReaderEarly(const std::string &executable = {}) noexcept;
// Sends the early reader, before anyone asks, the open of `provider` over `entries` and then each of
// `statements` (no parameters), so that the file is opened and read while the program starts. The first
// connection that takes the early reader with the same open takes these answers, in order, each for its
// request that is byte for byte the same, and only while the file at the path is the one the reader opened
// (as the reader itself checks before a statement); otherwise the early reader is ended and that
// connection's requests go to a fresh one. Nothing is sent when no early reader runs.
void SendAheadToEarlyReader(Provider provider, const std::vector<Entry> &entries,
                            const std::vector<std::string> &statements) noexcept;

struct ReaderOptions {
    std::string executable;                     // absolute; DefaultReaderExecutable() when empty
    std::chrono::milliseconds deadline{10'000}; // for each statement, the open included
    // No statement waits past this point either: a caller's bound on all its statements together.
    Clock::time_point lastDeadline = Clock::time_point::max();
    // Whether the reader gets the program's environment (libpq reads its defaults there). A library in
    // another program gives it none: that program's environment may come from a user (sudo), and
    // PGHOSTADDR or PGSSLMODE there would choose the server that says who logs in.
    bool hostEnvironment = true;
    // For a database file: how to ask for its password again when a replaced file no longer opens with
    // the one held, once per replacement.
    PasswordRenewal renewal;
};

// A backend whose engine runs in a reader process of ours: every byte of the database (a file, a server's
// answers) is parsed there, under its restrictions, and only results come back. Each statement has one
// deadline; past it the reader is killed and the statement fails. A reader that is gone is replaced at
// the next statement, as is one whose file was replaced (it may read that file only).
class ReaderBackend : public Backend {
public:
    // `entries` are the connection string's, the password among them: kept, wiped, for the reader that
    // replaces this one. Throws EDatabaseError: the reader cannot start, or the engine's own failure.
    ReaderBackend(Provider provider, const std::vector<Entry> &entries, ReaderOptions options);
    ~ReaderBackend() override;

    Dialect SqlDialect() const noexcept override { return dialect_; }
    HeldResult Run(std::string_view sql, std::span<const BoundParameter> parameters) override;
    // Runs `sql` and verifies `check.password` against the hashes it read, in the reader (see
    // data/password_hash/stored_hash_check.h): true when one matched. Throws as Run does, and what the
    // verification throws.
    bool VerifyStoredHash(std::string_view sql, std::span<const BoundParameter> parameters,
                          const StoredHashCheck &check);

    // Test builds' reader answers what it could do of `what` (see the reader's probes).
    std::string Probe(std::string_view what);
    // The reader's process id, for tests that kill it; -1 when none runs.
    int ReaderPid() const noexcept;

private:
    struct Waiting;
    enum class Step { Answered, Replaced };
    Step Start(Clock::time_point deadline, Waiting &waiting);
    bool TakeEarlyOpen(Bytes &answer, Clock::time_point deadline, Waiting &waiting);
    bool TakeAhead(const Bytes &request, Bytes &answer, Clock::time_point deadline, Waiting &waiting);
    void EndEarlyReader();
    ReaderProcess::Outcome ReceiveAnswer(Bytes &answer, Clock::time_point deadline, Waiting &waiting);
    [[noreturn]] void Fail(ReaderProcess::Outcome outcome, Clock::time_point deadline);
    template <typename MakeRequest, typename ReadAnswer>
    // Sends the request until a reader answers it; readAnswer(type, frame) reads an answer of `answerTypes`.
    auto Ask(std::initializer_list<MessageType> answerTypes, const MakeRequest &makeRequest,
             const ReadAnswer &readAnswer);
    Step StartWithRenewedPassword(Clock::time_point deadline, Waiting &waiting,
                                  const EDatabaseError &failure);
    void Exchange(const Bytes &request, Bytes &answer, Clock::time_point deadline, Waiting &waiting);
    [[noreturn]] void Lose(const std::string &how);
    Clock::time_point Deadline() const;

    Bytes openRequest_;
    // A replacement of the file seen since the password was last asked for, and why it could not be had.
    bool replacedSinceRenewal_ = false;
    std::string renewalNote_;
    ReaderOptions options_;
    Dialect dialect_ = Dialect::Sqlite;
    std::unique_ptr<ReaderProcess> process_;
    // The early reader's requests whose answers are not read yet, oldest first; what it said it holds, and
    // the path it was given.
    std::deque<Bytes> ahead_;
    std::optional<files::FileIdentity> earlyHeld_;
    std::string filePath_;
};

} // namespace data::reader
