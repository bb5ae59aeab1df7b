#pragma once

#include <string>
#include <sys/types.h>

// Sharing a new user database with the group that runs the window (create --group).
namespace users_tool {

// The group named `name`, which this process must be able to give a file to: root may give any group, others
// only their own. Throws EDatabaseError otherwise.
gid_t GroupToShareWith(const std::string &name);

// Gives the file this tool has just made at `path` to `group` with mode 0640. On failure the file is removed,
// so that no file stands that the group cannot read, and EDatabaseError carries the system's words.
void ShareWithGroup(const std::string &path, gid_t group);

} // namespace users_tool
