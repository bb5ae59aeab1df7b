#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jet {

// The whole file, read once by us: the reading library then works on this copy and never looks up a
// path itself (it would search other folders for a missing file). Throws EDatabaseError when the path is
// not a readable regular file or is larger than maxBytes.
std::vector<std::uint8_t> ReadFileImage(const std::string &path, std::size_t maxBytes);

} // namespace jet
