/*
 * Names copies the store's name list into plain strings. WindowAnswer and ListedNames each open a
 * fresh session on the file at the path, with a connection string built from the database
 * password, and return one result.
 */
#include "user_store_session.h"

#include "user_store/user_database.h"

std::vector<std::string> UserStoreSession::Names() {
    const user_store::NameList list = store.TakeNames();
    std::vector<std::string> names;
    for (std::size_t row = 0; row < list.Size(); ++row)
        names.emplace_back(list.Name(row));
    return names;
}

user_store::CheckOutcome WindowAnswer(const std::string &path, const std::string &databasePassword,
                                      const std::string &name, const std::string &password) {
    UserStoreSession session;
    session.Open(user_store::UserDatabaseFileConnectionString(databasePassword, path));
    return session.Check(name, password);
}

std::vector<std::string> ListedNames(const std::string &path, const std::string &databasePassword) {
    UserStoreSession session;
    session.Open(user_store::UserDatabaseFileConnectionString(databasePassword, path));
    return session.Names();
}
