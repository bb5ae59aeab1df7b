/*
 * Turns Access text into UTF-8: plain UTF-16LE, Jet 4 text that may use the compressed form, and
 * code-page bytes through an iconv converter. A unit or byte that cannot be decoded becomes U+FFFD
 * and decoding goes on. EDatabaseError comes only from a code page with no converter.
 */
#include "data/access/jet_text.h"

#include <cerrno>
#include <iconv.h>
#include <string_view>
#include <vector>

#include "data/database_error.h"

namespace jet {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in one to four bytes by its range; U+00E9, for example, gives 0xC3 0xA9.
void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD.
std::string UnitsToUtf8(const std::vector<char16_t> &units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// False when the bytes end inside a UTF-16 unit, which no compressing writer leaves.
bool Decompress(std::span<const std::uint8_t> bytes, std::vector<char16_t> &units) {
    // Reading starts past the two marker bytes in compressed mode, where each non-zero byte is one
    // unit. Each zero byte switches between that and two-byte little-endian units.
    bool compressed = true;
    std::size_t i = 2;
    while (i < bytes.size()) {
        if (bytes[i] == 0) {
            compressed = !compressed;
            ++i;
        } else if (compressed) {
            units.push_back(bytes[i]);
            ++i;
        } else {
            if (i + 1 >= bytes.size())
                return false;
            units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
            i += 2;
        }
    }
    return true;
}

} // namespace

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    std::vector<char16_t> units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    std::string out = UnitsToUtf8(units);
    // An odd last byte is not put in any unit and becomes one U+FFFD after them.
    if (bytes.size() % 2 != 0)
        AppendUtf8(out, kReplacement);
    return out;
}

std::string DecodeJet4Text(std::span<const std::uint8_t> bytes) {
    // If decompression fails, the whole span, marker included, is read as plain UTF-16LE.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::vector<char16_t> units;
        units.reserve(bytes.size());
        if (Decompress(bytes, units))
            return UnitsToUtf8(units);
    }
    return Utf16LeToUtf8(bytes);
}

namespace {

std::vector<std::string> ConverterNames(unsigned codePage) {
    // Code page 0 is read as 1252. The "CP" name is tried first and the extra name after it.
    if (codePage == 0)
        codePage = 1252;
    std::vector<std::string> names{"CP" + std::to_string(codePage)};
    switch (codePage) {
    case 932:
        names.push_back("SHIFT_JIS");
        break;
    case 936:
        names.push_back("GBK");
        break;
    case 949:
        names.push_back("UHC");
        break;
    case 950:
        names.push_back("BIG5");
        break;
    case 20127:
        names.push_back("ASCII");
        break;
    case 28591:
        names.push_back("ISO-8859-1");
        break;
    case 65001:
        names.push_back("UTF-8");
        break;
    default:
        break;
    }
    return names;
}

} // namespace

CodePageText::CodePageText(unsigned codePage) : converter_(nullptr) {
    for (const auto &name : ConverterNames(codePage)) {
        iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            converter_ = cd;
            return;
        }
    }
    // The message shows the code page as passed, so 0 stays 0 rather than 1252.
    throw EDatabaseError("The database file uses code page " + std::to_string(codePage) +
                         ", which this system cannot convert");
}

CodePageText::~CodePageText() { iconv_close(static_cast<iconv_t>(converter_)); }

std::string CodePageText::Decode(std::span<const std::uint8_t> bytes) const {
    auto cd = static_cast<iconv_t>(converter_);
    // Resets the shift state, so no state left by an earlier text carries into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    // Allows four output bytes per input byte plus slack. If iconv still runs out of room (E2BIG),
    // the output so far is kept and the loop goes on with the rest.
    std::vector<char> buffer(bytes.size() * 4 + 16);
    // iconv takes a non-const input pointer but does not write through it.
    char *in = const_cast<char *>(reinterpret_cast<const char *>(bytes.data()));
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char *outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Output written before an error is kept whatever the error.
        out.append(buffer.data(), outPtr);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // An unknown or cut-off sequence: one byte becomes U+FFFD and reading goes on.
            AppendUtf8(out, kReplacement);
            ++in;
            --inLeft;
            // After the bad byte is skipped the state is reset again, so the next byte is read
            // from the initial shift state.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

} // namespace jet
