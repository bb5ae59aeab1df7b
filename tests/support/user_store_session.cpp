#include "user_store_session.h"

std::vector<std::string> UserStoreSession::Names() {
    const user_store::NameList list = store.TakeNames();
    std::vector<std::string> names;
    for (std::size_t row = 0; row < list.Size(); ++row)
        names.emplace_back(list.Name(row));
    return names;
}
