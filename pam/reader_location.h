#pragma once

#include <string>

namespace pam_userlogin {

// The database reader this module starts, by absolute path: the one installed with it, found from the
// module's own real path (lib/<triplet>/security/ beside lib/userlogin/; the build tree keeps the same
// shape). A host's search path and working folder never decide it. Empty when the loader cannot say.
std::string ReaderExecutable();

} // namespace pam_userlogin
