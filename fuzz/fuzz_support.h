#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// What the harnesses share: one private folder per process, the file they write into it, and the user
// store driven as the window drives it.
class TADOConnection;

namespace fuzz {

// A raw key: an encrypted open then costs no key derivation, which keeps the runs fast.
extern const std::string kRawKey;

// Made on first use, removed when the process ends normally.
const std::filesystem::path &Folder();

// Writes the bytes as Folder()/name, replacing what was there, and removes the journal and log files an
// earlier run may have left beside it (a stale log would be read into the next run's file).
void WriteInputFile(const std::string &name, std::span<const std::uint8_t> bytes);

// The bytes as the test.mdb of the program's own connection string (keyed with kRawKey), then the user
// store over it.
void OpenAsUserDatabase(std::span<const std::uint8_t> bytes);

// Connects with the text, hands the open connection to `opened`, walks the name list and checks a fixed
// pair, then the first listed name. EDatabaseError is the one expected failure; anything else escapes to
// the fuzzer.
void DriveUserStore(const std::string &connectionString,
                    const std::function<void(const TADOConnection &)> &opened = {});

// Whether DriveUserStore says on stdout how far each input got (for the replay; the fuzzer stays quiet).
void SetReporting(bool on);

// A broken property is a fault: say which, then abort so the fuzzer keeps the input.
[[noreturn]] void Fail(std::string_view what);
inline void Require(bool holds, std::string_view what) {
    if (!holds)
        Fail(what);
}

} // namespace fuzz
