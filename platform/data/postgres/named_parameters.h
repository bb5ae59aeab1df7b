#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/query_backend.h"

namespace postgres {

// A statement with its ":name" parameters numbered as the server wants them ("$1", "$2", ... in order of
// first use; a name used twice keeps its number), and the values in that order.
struct NumberedStatement {
    std::string text;
    std::vector<std::string_view> values;
};

// Leaves quoted text, quoted identifiers, comments and "::" casts as they are. Throws EDatabaseError when a
// parameter has no value; the message names the parameter, never a value.
NumberedStatement NumberParameters(std::string_view sql, std::span<const data::BoundParameter> parameters);

} // namespace postgres
