#pragma once

#include <vector>

#include "data/ado/connection_string.h"
#include "data/reader/sandbox.h"

// What a server's reader may read and reach while libpq makes its connection, and nothing more.
namespace reader_sandbox {

// The files libpq opens for the connection `entries` name (a connection string's, the provider's keys
// among them; the reader's environment fills in what they leave out, as libpq does): the TLS files named
// or libpq's defaults for them under the home folder, the password and service files, the system's name
// service, time zone and TLS configuration files, the libraries the module loads, and the server's ports.
Policy ServerPolicy(const std::vector<connection_string::Entry> &entries);

// Whether libpq may reach the server over a Unix socket for these entries (a host that is a folder, or
// none given, and no hostaddr): a cancel request goes there again by its path.
bool MayUseSocketFolder(const std::vector<connection_string::Entry> &entries);

} // namespace reader_sandbox
