#pragma once

#include <filesystem>
#include <string>

#include "tools/user_database_writer.h"

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::filesystem::path &Path() const noexcept { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A raw 256-bit key: the engine skips key derivation for it, which keeps sanitizer runs quick.
inline const std::string kRawTestKey = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'";

void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
