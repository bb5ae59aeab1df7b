#pragma once

#include <string>
#include <string_view>

namespace data::reader {

// A test build's reader tries what it must not be able to do and says how it went, one line: "open
// /etc/passwd: Permission denied". The build for installing answers "no probes". `restrictions` is what
// the sandbox reported as applied ("landlock-abi-7 seccomp"), the answer of probe "restrictions".
std::string RunProbe(std::string_view what, const std::string &restrictions);

} // namespace data::reader
