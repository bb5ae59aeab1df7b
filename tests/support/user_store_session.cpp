#include "user_store_session.h"

void UserStoreSession::Open(const std::string &connectionString) {
    connection.SetConnectionString(connectionString);
    connection.SetConnected(true);
    user_store::AttachQuery(query, connection);
}

std::vector<std::string> UserStoreSession::Names() {
    const user_store::NameList list = user_store::TakeNameList(query);
    std::vector<std::string> names;
    for (std::size_t row = 0; row < list.Size(); ++row)
        names.emplace_back(list.Name(row));
    return names;
}

user_store::CheckOutcome UserStoreSession::Check(const std::string &name, const std::string &password) {
    return user_store::CheckPair(query, name, password);
}
