/*
 * Writes fuzzed bytes into one per-process temporary folder and drives the user store over them.
 * OpenAsUserDatabase stores the bytes as test.mdb and hands the program's own connection string to
 * DriveUserStore. DriveUserStore opens a session, calls the optional callback, lists names and
 * runs checks, catching EDatabaseError step by step so that later steps still run.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "data/database_error.h"
#include "test_database.h"
#include "user_store/user_database.h"
#include "user_store_session.h"

namespace fuzz {
namespace {

bool reporting = false;

// Prints only when reporting is on, and an empty detail also drops the colon; Report("names", "3")
// prints "  names: 3".
void Report(const char *what, const std::string &detail = {}) {
    if (reporting)
        std::printf("  %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
}

const char *Answer(user_store::CheckOutcome outcome) {
    return outcome == user_store::CheckOutcome::Matched ? "matched" : "not matched";
}

} // namespace

void SetReporting(bool on) { reporting = on; }

const std::string kRawKey = kRawTestKey;

// A function-local static, so the folder is made once, on the first call, and every harness and
// file shares it.
const std::filesystem::path &Folder() {
    static const TemporaryFolder folder;
    return folder.Path();
}

void WriteInputFile(const std::string &name, std::span<const std::uint8_t> bytes) {
    std::error_code ignored;
    // The error_code overload lets a missing side file pass without throwing.
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(Folder() / (name + suffix), ignored);
    std::ofstream file(Folder() / name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // Closed before the check so that a failure while flushing also shows in the stream state.
    file.close();
    // A harness that cannot write its input would test nothing.
    Require(bool(file), "the input file cannot be written");
}

void DriveUserStore(const std::string &connectionString,
                    const std::function<void(const TADOConnection &)> &opened) {
    UserStoreSession session;
    try {
        session.Open(connectionString);
    } catch (const EDatabaseError &error) {
        Report("open failed", error.what());
        return;
    }
    if (opened)
        opened(session.connection);
    std::string first;
    // A separate flag, because a listed name may itself be empty.
    bool listed = false;
    try {
        const auto names = session.Names();
        Report("names", std::to_string(names.size()));
        if (!names.empty()) {
            first = names.front();
            listed = true;
        }
    } catch (const EDatabaseError &error) {
        Report("name list failed", error.what());
    }
    // Each check goes on after a failed walk, as a press of "ok" does after a failed list.
    try {
        Report("fixed pair", Answer(session.Check("admin", "admin")));
    } catch (const EDatabaseError &error) {
        Report("fixed pair failed", error.what());
    }
    if (listed) {
        try {
            Report("first name", Answer(session.Check(first, "secret")));
        } catch (const EDatabaseError &error) {
            Report("first name failed", error.what());
        }
    }
}

void OpenAsUserDatabase(std::span<const std::uint8_t> bytes) {
    WriteInputFile("test.mdb", bytes);
    DriveUserStore(user_store::UserDatabaseConnectionString(kRawKey, Folder()));
}

void Fail(std::string_view what) {
    // %.*s prints the view by its length, because it need not end with NUL.
    std::fprintf(stderr, "fuzz property broken: %.*s\n", int(what.size()), what.data());
    std::abort();
}

} // namespace fuzz
