/*
 * Runs one named probe inside the reader and returns a single line saying whether the system let
 * it through. The text is split at its first space into a verb and an argument, each verb tries
 * one operation, and Outcome turns the result and errno into the answer. Builds without
 * USERLOGIN_READER_PROBES keep only the stub that answers "no probes".
 */
#include "data/reader/reader_probes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace data::reader {

#ifdef USERLOGIN_READER_PROBES

namespace {

// Any negative result reads errno, so callers must leave errno as the failing call set it; a
// descriptor such as 5 gives "open /x: done".
std::string Outcome(const std::string &what, int result) {
    return what + ": " + (result < 0 ? std::strerror(errno) : "done");
}

} // namespace

// "open PATH", "write PATH" (create it), "exec PATH", "connect PORT" (TCP on 127.0.0.1), "kill-parent",
// "crash", "restrictions", "memfd" (make a memory file), "truncate-held" (cut any descriptor held).
std::string RunProbe(std::string_view what, const std::string &restrictions) {
    const std::string text(what);
    const auto space = text.find(' ');
    const std::string verb = text.substr(0, space);
    // "connect 5432" gives verb "connect" and argument "5432"; text without a space leaves the
    // argument empty.
    const std::string argument = space == std::string::npos ? "" : text.substr(space + 1);
    if (verb == "restrictions")
        return restrictions;
    if (verb == "open") {
        const int fd = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC);
        // close may change errno, so it is saved and restored to keep the failed call's reason for
        // Outcome.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return Outcome(text, fd);
    }
    if (verb == "memfd") {
        const int fd = ::memfd_create("probe", MFD_CLOEXEC);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return Outcome(text, fd);
    }
    // F_GET_SEALS fails on files that take no seals, so the sealable result file is skipped; the
    // first other descriptor below 64 that truncates ends the search.
    if (verb == "truncate-held") {
        // Each descriptor below the limit but the result file (a memory file, which takes seals).
        for (int fd = 0; fd < 64; ++fd)
            if (::fcntl(fd, F_GET_SEALS) < 0 && ::ftruncate(fd, 0) == 0)
                return text + ": cut " + std::to_string(fd);
        return text + ": none cut";
    }
    if (verb == "write") {
        const int fd = ::open(argument.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return Outcome(text, fd);
    }
    if (verb == "exec") {
        char *const argv[] = {const_cast<char *>(argument.c_str()), nullptr};
        char *const envp[] = {nullptr};
        // execve returns only on failure; a successful exec replaces the process and no answer
        // comes back.
        return Outcome(text, ::execve(argument.c_str(), argv, envp));
    }
    if (verb == "connect") {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Outcome(text, fd);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // std::stoi throws on an argument that is not a number.
        address.sin_port = htons(std::uint16_t(std::stoi(argument)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        const int error = errno;
        ::close(fd);
        errno = error;
        return Outcome(text, result);
    }
    if (verb == "kill-parent")
        return Outcome(text, ::kill(::getppid(), SIGCONT));
    if (verb == "crash")
        ::raise(SIGSEGV);
    // The reader waits for signals forever and never answers.
    if (verb == "hang")
        for (;;)
            ::pause();
    return "unknown probe";
}

#else

std::string RunProbe(std::string_view, const std::string &) { return "no probes"; }

#endif

} // namespace data::reader
