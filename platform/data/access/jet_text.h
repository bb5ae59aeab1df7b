#pragma once

#include <cstdint>
#include <span>
#include <string>

// Text values as the file stores them, turned into UTF-8.
namespace jet {

// Plain UTF-16LE. A lone surrogate or an odd last byte becomes U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes);

// Jet 4 and ACE text: plain UTF-16LE, or the compressed form (FF FE, then runs of one-byte characters and
// of UTF-16LE units, each 00 byte at a run boundary switching between them). FF FE always opens the
// compressed form; a compressing writer stores a value beginning with U+FEFF with a switch to UTF-16
// before the mark, so it reads back with its U+FEFF kept. Only bytes that end inside a unit, which no
// compressing writer leaves, are taken as plain UTF-16LE instead.
std::string DecodeJet4Text(std::span<const std::uint8_t> bytes);

// Jet 3 text, in the file's code page (0 stands for 1252). Bytes the code page has no character for
// become U+FFFD.
class CodePageText {
public:
    // Throws EDatabaseError when the system has no converter for the code page.
    explicit CodePageText(unsigned codePage);
    ~CodePageText();
    CodePageText(const CodePageText &) = delete;
    CodePageText &operator=(const CodePageText &) = delete;

    std::string Decode(std::span<const std::uint8_t> bytes) const;

private:
    void *converter_;
};

} // namespace jet
