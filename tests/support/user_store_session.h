#pragma once

#include <string>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "user_store/user_queries.h"

// The user store driven as the window drives it: one connection, and one query serving both statements.
struct UserStoreSession {
    // Connects with the text and attaches the query; throws what opening throws.
    void Open(const std::string &connectionString);
    // The name list as the window receives it: NULL reads as empty text.
    std::vector<std::string> Names();
    user_store::CheckOutcome Check(const std::string &name, const std::string &password);

    TADOConnection connection;
    TADOQuery query;
};
