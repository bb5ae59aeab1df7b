#pragma once

#include <string>

#include "data/database_error.h"

// The two ways reading an Access-format file fails: the file is damaged, or it needs more than ReadLimits.
namespace jet {

[[noreturn]] inline void Damaged(const std::string &what) {
    throw EDatabaseError("The database file is damaged: " + what);
}

[[noreturn]] inline void TooLarge(const std::string &what) {
    throw EDatabaseError("The database file needs more than this program reads: " + what);
}

} // namespace jet
