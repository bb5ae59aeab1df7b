#pragma once

#include <QByteArray>

#include <string_view>

#include "data/secret.h"
#include "user_store/trim.h"

namespace login_window {

using user_store::Trim;

// The trimmed copy of a box's text as UTF-8, and `utf8` wiped: either text may be a password.
data::Secret TrimmedCopy(QByteArray utf8);

} // namespace login_window
