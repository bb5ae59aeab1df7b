/*
 * Reads a database file whole into memory once its size is within a limit.
 */
#include "data/access/file_image.h"

#include "data/database_error.h"
#include "data/files/regular_file.h"

namespace jet {

std::vector<std::uint8_t> ReadFileImage(const std::string &path, std::size_t maxBytes) {
    data::files::RegularFile file(path);
    // The message gives the limit in whole MiB, so a limit under 1 MiB shows as 0.
    if (file.Size() > maxBytes)
        throw EDatabaseError("The database file \"" + path + "\" is larger than this program reads (" +
                             std::to_string(maxBytes >> 20) + " MiB)");
    return file.ReadStart(std::size_t(file.Size()));
}

} // namespace jet
