#pragma once

#include <span>
#include <string_view>

#include "data/query_backend.h"
#include "data/sqlite/hardening.h"

namespace sqlite {

class Database;

using data::WaitObserver;

// A read that meets another process's write waits this long before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

// Prepares `sql`, binds each named parameter, steps to the end and holds every row as text (NULL apart),
// under `bounds`. Crossing a bound, like any engine failure, throws EDatabaseError with a message that
// says which; nothing of the statement outlives the call.
data::HeldResult RunHeld(const Database &db, std::string_view sql,
                         std::span<const data::BoundParameter> parameters, const StatementBounds &bounds = {},
                         const WaitObserver &onWait = {});

} // namespace sqlite
