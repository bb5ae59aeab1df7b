#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The header page of an Access-format file: its version, page size, page-encoding key, code page and
// database password.
namespace jet {

struct JetHeader {
    std::uint8_t version = 0; // 0 Jet 3, 1 Jet 4, 2 and up ACE
    bool jet3 = false;
    std::size_t pageSize = 0;
    std::uint32_t pageKey = 0; // non-zero: pages are RC4-encoded (Jet) or the file is encrypted (ACE)
    unsigned codePage = 0;
    // UTF-8; empty when the file has no password (an empty stored password is the same as none).
    std::string password;
    // Office encryption (ACE with a page key): the pages cannot be read at all.
    bool encrypted = false;
};

// Throws EDatabaseError when the bytes are not an Access-format header of a version we read.
JetHeader ReadJetHeader(std::span<const std::uint8_t> image);

// Throws EDatabaseError ("Not a valid password.") unless the setting opens the file. The message never
// holds either password.
void CheckDatabasePassword(const JetHeader &header, std::string_view setting);

} // namespace jet
