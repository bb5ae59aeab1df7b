/*
 * Captures what a body of code sends to syslog by running it in a forked child. In its own mount
 * namespace, the child mounts a fresh /dev on tmpfs and binds a datagram socket at /dev/log. A
 * thread in the child drains that socket into a pipe, one message per line, while the body runs.
 * The parent reads the pipe until it ends and turns the child's exit status into the result.
 */
#include "syslog_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// An exit code the child uses only when the namespace setup fails; the parent turns it into
// nullopt.
constexpr int kNoNamespace = 77;

// In the child: false when the private /dev cannot be made.
bool PrivateDevLog(int &log) {
    // Recursive MS_PRIVATE keeps the mounts below from reaching the host's /dev.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    char stage[] = "/tmp/syslog-capture-XXXXXX";
    if (!::mkdtemp(stage))
        return false;
    // These devices are bound onto staging files first, because the tmpfs mounted over /dev hides
    // the originals.
    const char *devices[] = {"null", "zero", "random", "urandom"};
    for (const char *device : devices) {
        const std::string staged = std::string(stage) + "/" + device;
        ::close(::open(staged.c_str(), O_CREAT | O_WRONLY, 0600));
        if (::mount(("/dev/" + std::string(device)).c_str(), staged.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0)
        return false;
    for (const char *device : devices) {
        const std::string staged = std::string(stage) + "/" + device, target = "/dev/" + std::string(device);
        ::close(::open(target.c_str(), O_CREAT | O_WRONLY, 0600));
        if (::mount(staged.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        ::umount2(staged.c_str(), MNT_DETACH);
        ::unlink(staged.c_str());
    }
    ::rmdir(stage);
    // Non-blocking, so the drain's recv loop returns as soon as the queue is empty.
    log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    return log >= 0 && ::bind(log, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

} // namespace

std::optional<std::string> CaptureSyslog(const std::function<void()> &body) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        int log = -1;
        if (!PrivateDevLog(log))
            ::_exit(kNoNamespace);
        // Drained as it comes: a full queue would block the logging call (max_dgram_qlen is small).
        std::atomic<bool> done{false};
        std::thread drain([&] {
            char message[8192];
            for (;;) {
                pollfd ready{log, POLLIN, 0};
                // done is read before poll, so once it is set, one last pass without waiting
                // collects whatever is left.
                const bool last = done.load();
                ::poll(&ready, 1, last ? 0 : 20);
                for (ssize_t got; (got = ::recv(log, message, sizeof message - 1, 0)) > 0;) {
                    // The last byte was kept free by sizeof message - 1, so the newline fits after
                    // each message.
                    message[got] = '\n';
                    if (::write(out[1], message, std::size_t(got) + 1) < 0)
                        ::_exit(1);
                }
                if (last)
                    return;
            }
        });
        body();
        done = true;
        drain.join();
        ::_exit(0);
    }
    ::close(out[1]);
    std::string logged;
    char buffer[4096];
    // The end of the pipe comes when the child exits and its write end closes.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        logged.append(buffer, std::size_t(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace)
        return std::nullopt;
    // Any other failure returns text rather than nullopt, so the caller's checks fail visibly and
    // are not skipped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(the capturing child failed)";
    return logged;
}
