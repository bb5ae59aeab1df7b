#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "user_rules.h"

namespace users_tool {

// The rows of an import that the window could never match, by why, each by its place in the source (a CSV
// line, or a row's number in a database's table). Never their names or passwords: either may be a secret
// put in the wrong column.
class RefusedRows {
public:
    void Add(Refusal why, std::size_t where) { places_[why].push_back(where); }
    std::size_t Count() const;

    // "refused 3 that the window could never match: line 4 (an empty name); lines 2, 7 (no password)",
    // with `unit` "line" or "row"; each list stops after a few places. Empty when none was refused.
    std::string Text(const std::string &unit) const;

private:
    std::map<Refusal, std::vector<std::size_t>> places_;
};

} // namespace users_tool
