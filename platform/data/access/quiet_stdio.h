#pragma once

#include <cstdio>
#include <mutex>

namespace jet {

// While alive, the C streams stdout and stderr write nowhere, so the reading library's diagnostics
// (and its debug dumps, which MDBOPTS can turn on) never reach the user's terminal. Only the stream
// objects are swapped, not file descriptors 1 and 2, so a sanitizer's report still gets out. Output of
// other threads through these streams in that time is lost too; the guard is held only while the
// library runs.
class QuietStdio {
public:
    QuietStdio();
    ~QuietStdio();
    QuietStdio(const QuietStdio &) = delete;
    QuietStdio &operator=(const QuietStdio &) = delete;

private:
    std::unique_lock<std::mutex> lock_;
    std::FILE *savedOut_;
    std::FILE *savedErr_;
    std::FILE *sink_;
};

} // namespace jet
