#pragma once

#include <cstddef>
#include <string>

namespace bench {

// A user database of `users` rows named "user0000000" on. Each row's password is `sharedPassword`, or
// when that is empty its own, "pw0000000" on. `hashed`: under hashed storage, every row holding one hash
// of `sharedPassword` (hashing a million passwords would take hours). `key`: encrypted in the standard
// generation with that database password; empty: plain.
void MakeUsersFile(const std::string &path, std::size_t users, const std::string &key, bool hashed,
                   const std::string &sharedPassword);

} // namespace bench
