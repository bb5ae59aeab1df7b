#include "data/postgres/box_text.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "data/postgres/utf8_decoding.h"

namespace postgres {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";
// The files whose reason libpq may leave unwritten, as its messages name them.
constexpr std::string_view kFilePhrases[] = {"certificate file \"", "private key file \""};

bool IsControl(char32_t c) { return (c < 0x20 && c != '\n') || (c >= 0x7f && c < 0xa0); }

std::string ValidText(std::string_view text) {
    std::string valid;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const auto character = DecodeUtf8(text, at);
        if (!character) {
            valid += kReplacement;
            ++at;
        } else if (*character == '\t') {
            valid += ' ';
        } else if (!IsControl(*character)) {
            valid.append(text.substr(start, at - start));
        }
    }
    return valid;
}

bool IsReadable(std::string_view reason) {
    if (reason.empty())
        return false;
    for (std::size_t at = 0; at < reason.size();) {
        const auto character = DecodeUtf8(reason, at);
        if (!character || IsControl(*character) || *character == '\n')
            return false;
    }
    return true;
}

// `file "PATH": REASON` in one line, REASON given again when libpq's is not what the file has.
std::string WithFileReason(std::string line) {
    for (const auto phrase : kFilePhrases) {
        const auto open = line.find(phrase);
        if (open == std::string::npos)
            continue;
        const auto pathStart = open + phrase.size();
        const auto close = line.rfind("\": ");
        if (close == std::string::npos || close < pathStart)
            continue;
        const std::string path = line.substr(pathStart, close - pathStart);
        const auto reasonStart = close + 3;
        std::string reason;
        // What libpq met is most likely what we meet: its unwritten reasons are the system's errors.
        if (::access(path.c_str(), R_OK) != 0)
            reason = std::error_code(errno, std::system_category()).message();
        else if (!IsReadable(line.substr(reasonStart)))
            reason = kNoReadableReason;
        else
            return line;
        return line.substr(0, reasonStart) + reason;
    }
    return line;
}

} // namespace

std::string AsBoxText(std::string_view text) {
    std::string lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // libpq indents its hint lines with a tab, which a message box draws as a wide gap.
        while (!lines.empty() && line.starts_with('\t'))
            line.remove_prefix(1);
        if (!lines.empty())
            lines += '\n';
        lines += WithFileReason(std::string(line));
        start = end + 1;
    }
    while (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    return ValidText(lines);
}

} // namespace postgres
