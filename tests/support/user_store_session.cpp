#include "user_store_session.h"

void UserStoreSession::Open(const std::string &connectionString) {
    connection.SetConnectionString(connectionString);
    connection.SetConnected(true);
    user_store::AttachQuery(query, connection);
}

std::vector<std::string> UserStoreSession::Names() {
    user_store::OpenNameList(query);
    std::vector<std::string> names;
    user_store::WalkNameList(query, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

user_store::CheckOutcome UserStoreSession::Check(const std::string &name, const std::string &password) {
    return user_store::CheckPair(query, name, password);
}
