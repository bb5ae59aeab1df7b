/*
 * Copies a box's UTF-8 text, trimmed, into a Secret, then wipes the passed bytes.
 */
#include "login_window/trim.h"

namespace login_window {

data::Secret TrimmedCopy(QByteArray utf8) {
    data::Secret trimmed(Trim(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
    data::Wipe(utf8.data(), std::size_t(utf8.size()));
    return trimmed;
}

} // namespace login_window
