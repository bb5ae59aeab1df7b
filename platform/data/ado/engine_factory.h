#pragma once

#include <memory>
#include <vector>

#include "data/ado/connection_string.h"
#include "data/query_backend.h"

// The engine a connection string's provider names, opened in this process from its parsed entries: what
// the database reader runs (and a fuzzing build runs in place). Throws EDatabaseError.
std::unique_ptr<data::Backend> OpenEngine(bool postgres,
                                          const std::vector<connection_string::Entry> &entries);

// Ours, not libpq's.
inline constexpr std::string_view kProviderKeys[] = {"Provider", "Persist Security Info"};
