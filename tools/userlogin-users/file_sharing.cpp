/*
 * Checks that this process may hand files to a named group, then hands a newly made file to that
 * group with mode 0640, removing the file when that fails. Callers resolve the group before making
 * the file, so a refused name leaves nothing behind.
 */
#include "file_sharing.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "data/database_error.h"

namespace users_tool {

gid_t GroupToShareWith(const std::string &name) {
    const group *entry = ::getgrnam(name.c_str());
    if (!entry)
        throw EDatabaseError("There is no group named \"" + name + "\"");
    const gid_t gid = entry->gr_gid;
    if (::geteuid() == 0 || ::getegid() == gid)
        return gid;
    // getgroups(0, nullptr) returns the number of supplementary groups; if the second call returns
    // another count, the group is taken as not held.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count &&
        std::find(groups.begin(), groups.end(), gid) != groups.end())
        return gid;
    throw EDatabaseError("Only root or a member of group \"" + name + "\" can give a file to it");
}

void ShareWithGroup(const std::string &path, gid_t group) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool shared = fd >= 0 && ::fchown(fd, uid_t(-1), group) == 0 && ::fchmod(fd, 0640) == 0;
    // errno is saved before close, which can change it.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (shared)
        return;
    ::unlink(path.c_str());
    throw EDatabaseError("Cannot give \"" + path + "\" to its group: " + std::strerror(error));
}

} // namespace users_tool
