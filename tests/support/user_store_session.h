#pragma once

#include <string>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "user_store/user_store.h"

// The user store over its own two components, as the window holds them.
struct UserStoreSession {
    // Connects with the text, attaches the query and reads the password storage; throws what opening
    // throws.
    void Open(const std::string &connectionString) { store.Open(connectionString); }
    // The name list as the window receives it: NULL reads as empty text.
    std::vector<std::string> Names();
    user_store::CheckOutcome Check(const std::string &name, const std::string &password) {
        return store.Check(name, password);
    }

    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store{connection, query};
};

// What the window answers for the pair, and the names it lists, over the file at `path`.
user_store::CheckOutcome WindowAnswer(const std::string &path, const std::string &databasePassword,
                                      const std::string &name, const std::string &password);
std::vector<std::string> ListedNames(const std::string &path, const std::string &databasePassword);
