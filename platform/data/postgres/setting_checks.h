#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postgres {

// Throws EDatabaseError when a libpq keyword that takes a number holds anything but a whole number in its
// range (a port list: each port). The message names the key and its number in the connection string
// (`place`), never the value, which may be a piece of a password.
void CheckNumber(std::string_view key, std::string_view value, const std::string &place);

// The seconds of "connect_timeout" as libpq counts them: 0 (no limit), or at least 2. The value has
// passed CheckNumber.
int ConnectTimeoutSeconds(std::string_view value);

// Throws EDatabaseError when a socket folder the connection would use (from host, else PGHOST, else
// libpq's default) may be written by every user and no server user is required (requirepeer, or
// PGREQUIREPEER): anyone could put a server of their own there and be given the password. `keys` are
// lower case, `values` beside them.
void CheckSocketFolders(const std::vector<std::string> &keys, const std::vector<std::string> &values);

// Throws EDatabaseError when a certificate, key or revocation list file named in the settings is there but
// cannot be read, unless TLS is off (sslmode=disable). libpq 15 would fail on it later with a reason read
// past the end of a buffer it never wrote (bytes of freed memory in the message).
void CheckTlsFilesReadable(const std::vector<std::string> &keys, const std::vector<std::string> &values);

} // namespace postgres
