#pragma once

// Built into the tests' copy of the tool only (userlogin-users-pausable), never into the one installed.
namespace users_tool {

// With USERLOGIN_USERS_TEST_PAUSE naming a FIFO, the tool reads it to its end before it replaces a file,
// so that a test can act at exactly that moment.
void InstallTestPause();

} // namespace users_tool
