#include "login_window/trim.h"

namespace login_window {

namespace {

bool IsTrimmed(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

} // namespace

std::string_view Trim(std::string_view text) noexcept {
    while (!text.empty() && IsTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

data::Secret TrimmedCopy(QByteArray utf8) {
    data::Secret trimmed(Trim(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
    data::Wipe(utf8.data(), std::size_t(utf8.size()));
    return trimmed;
}

} // namespace login_window
