/*
 * A process-wide mutex is held for a QuietStdio's whole life, so instances in different threads
 * swap the streams in turn. Both streams are flushed before the swap so output already buffered
 * still appears.
 */
#include "data/access/quiet_stdio.h"

#include <sys/types.h>

namespace jet {
namespace {

std::mutex &GuardMutex() {
    static std::mutex mutex;
    return mutex;
}

ssize_t Discard(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

std::FILE *OpenSink() {
    cookie_io_functions_t functions{};
    functions.write = Discard;
    // Discard reports every byte as written, so writes never fail. If fopencookie fails, the
    // streams stay as they were and the destructor restores nothing.
    return fopencookie(nullptr, "w", functions);
}

} // namespace

QuietStdio::QuietStdio() : lock_(GuardMutex()), savedOut_(stdout), savedErr_(stderr), sink_(OpenSink()) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (sink_) {
        stdout = sink_;
        stderr = sink_;
    }
}

QuietStdio::~QuietStdio() {
    if (sink_) {
        stdout = savedOut_;
        stderr = savedErr_;
        std::fclose(sink_);
    }
}

} // namespace jet
