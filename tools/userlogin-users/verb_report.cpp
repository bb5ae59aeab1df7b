/*
 * Builds the closing report line each changing verb prints: the file's format from its cipher
 * generation, and who may read it from its mode bits, owner and group, with numeric ids when no
 * name is known.
 */
#include "verb_report.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>

#include "data/database_error.h"

namespace users_tool {
namespace {

// An id with no entry in the user database still gets a name in the line, as "number 1000".
std::string UserName(uid_t uid) {
    const passwd *entry = ::getpwuid(uid);
    return entry ? entry->pw_name : "number " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group *entry = ::getgrgid(gid);
    return entry ? entry->gr_name : "number " + std::to_string(gid);
}

} // namespace

void Report(bool quiet, const std::string &line) {
    if (!quiet)
        std::fprintf(stderr, "userlogin-users: %s\n", line.c_str());
}

std::string FormatText(const sqlite::cipher::Generation *generation) {
    return generation ? "encrypted (SQLCipher " + std::to_string(generation->number) + ")"
                      : "not encrypted (plain SQLite)";
}

std::string ReadersText(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw EDatabaseError("Cannot read the mode of \"" + path + "\"");
    // Checked from the widest reader down, so a file others may read reads "every user" whatever
    // its group bit; mode 0640 gives "owner and the members of group" instead.
    if (st.st_mode & S_IROTH)
        return "readable by every user";
    const std::string owner = "its owner " + UserName(st.st_uid);
    if (st.st_mode & S_IRGRP)
        return "readable by " + owner + " and the members of group " + GroupName(st.st_gid);
    return "readable by " + owner + " only";
}

} // namespace users_tool
