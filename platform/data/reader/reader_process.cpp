#include "data/reader/reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "data/database_error.h"

extern char **environ;

namespace data::reader {
namespace {

[[noreturn]] void FailToStart(const std::string &executable, int error) {
    throw EDatabaseError("Cannot start the database reader \"" + executable + "\": " + std::strerror(error));
}

// The reader gets the program's environment (libpq reads its defaults there) but never the database
// password's variable, should it still be set.
std::vector<char *> ReaderEnvironment(bool hostEnvironment) {
    std::vector<char *> kept;
    for (char **entry = environ; hostEnvironment && entry && *entry; ++entry) {
        if (std::strncmp(*entry, "USERLOGIN_DB_PASSWORD=", 22) != 0)
            kept.push_back(*entry);
    }
    kept.push_back(nullptr);
    return kept;
}

struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

ReaderProcess::ReaderProcess(const std::string &executable, bool hostEnvironment) {
    if (executable.empty() || executable[0] != '/')
        throw EDatabaseError("Cannot start the database reader: its path \"" + executable +
                             "\" is not absolute");
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        FailToStart(executable, errno);
    socket_ = ends[0];
    // Above 3, so that the move to 3 in the child is a real one, which drops close-on-exec.
    const files::Descriptor childEnd(::fcntl(ends[1], F_DUPFD_CLOEXEC, 10));
    const int dupError = errno;
    ::close(ends[1]);
    if (childEnd.Get() < 0)
        FailToStart(executable, dupError);
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);

    SpawnSettings spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, childEnd.Get(), 3);
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 4);
    // The host's blocked and ignored signals are its own business, not the reader's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = executable;
    // The reader ends with its starter (see the reader's main); told who that is, it can tell whether the
    // starter is already gone.
    std::string parent = std::to_string(::getpid());
    char *const argv[] = {program.data(), parent.data(), nullptr};
    auto environment = ReaderEnvironment(hostEnvironment);
    const int error =
        ::posix_spawn(&pid_, executable.c_str(), &spawn.actions, &spawn.attributes, argv, environment.data());
    if (error != 0) {
        pid_ = -1;
        FailToStart(executable, error);
    }
    pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0)); // -1 on kernels before 5.3: then kill(2) by number
}

ReaderProcess::~ReaderProcess() { Stop(); }

// Waits for the child (WNOHANG in `options`: only looks), by its descriptor where the kernel has one, so
// that no other child of the host is ever reaped. 1: it ended, `info` says how; 0: still running; -1:
// someone else reaped it.
int ReaderProcess::Reap(int options, siginfo_t &info) {
    for (;;) {
        info = {};
        const int waited = pidfd_ >= 0 ? ::waitid(P_PIDFD, id_t(pidfd_), &info, WEXITED | options)
                                       : ::waitid(P_PID, id_t(pid_), &info, WEXITED | options);
        if (waited == 0)
            return info.si_pid == 0 ? 0 : 1;
        if (errno != EINTR)
            return -1;
    }
}

std::string ReaderProcess::Stop(bool busy) {
    if (socket_ >= 0)
        ::close(std::exchange(socket_, -1));
    if (pid_ < 0)
        return "it was not running";
    siginfo_t info{};
    int reaped = 0;
    // One that closed its end is about to end; one that did not is made to.
    for (int i = 0; !busy && i < 20 && (reaped = Reap(WNOHANG, info)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reaped == 0) {
        if (pidfd_ < 0 ||
            (::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) != 0 && errno == ENOSYS))
            ::kill(pid_, SIGKILL);
        reaped = Reap(0, info);
    }
    pid_ = -1;
    if (pidfd_ >= 0)
        ::close(std::exchange(pidfd_, -1));
    if (reaped < 0) // a host that reaps its children itself
        return "it ended";
    if (info.si_code == CLD_EXITED)
        return "it ended with exit code " + std::to_string(info.si_status);
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        const int signal = info.si_status;
        const char *name = ::sigabbrev_np(signal);
        std::string how = "it was killed by signal " + std::to_string(signal);
        if (name)
            how += std::string(" (SIG") + name + ": " + ::sigdescr_np(signal) + ")";
        if (signal == SIGXCPU)
            how += ", having used more processor time than it may";
        return how;
    }
    return "it ended";
}

bool ReaderProcess::Gone() {
    if (socket_ < 0)
        return true;
    pollfd watched{socket_, POLLIN, 0};
    return ::poll(&watched, 1, 0) != 0;
}

ReaderProcess::Outcome ReaderProcess::Wait(short events, Clock::time_point deadline,
                                           const std::function<void()> &tick) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Outcome::TimedOut;
        pollfd watched{socket_, events, 0};
        const int ready = ::poll(&watched, 1, int(std::min(left, kTickInterval).count()) + 1);
        // A reader that ended with requests unread leaves an error on the socket (ECONNRESET) beside the
        // answers it sent before: those are read first.
        if (ready > 0)
            return !(watched.revents & events) && (watched.revents & (POLLERR | POLLNVAL)) ? Outcome::Lost
                                                                                           : Outcome::Done;
        if (ready < 0 && errno != EINTR)
            return Outcome::Lost;
        if (ready == 0 && tick)
            tick();
    }
}

ReaderProcess::Outcome ReaderProcess::Send(const Bytes &frame, Clock::time_point deadline,
                                           const std::function<void()> &tick) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t sent = ::send(socket_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Outcome::Lost;
        if (const auto waited = Wait(POLLOUT, deadline, tick); waited != Outcome::Done)
            return waited;
    }
    return Outcome::Done;
}

ReaderProcess::Outcome ReaderProcess::ReadExactly(char *into, std::size_t size, Clock::time_point deadline,
                                                  const std::function<void()> &tick) {
    std::size_t done = 0;
    while (done < size) {
        // A descriptor the reader sends comes with a frame's first byte; one kept from before is dropped.
        iovec part{into + done, size - done};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket_, &message, MSG_CMSG_CLOEXEC);
        for (cmsghdr *header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                received_.Reset(fd);
            }
        }
        if (got > 0) {
            done += std::size_t(got);
            continue;
        }
        if (got == 0)
            return Outcome::Lost;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Outcome::Lost;
        if (const auto waited = Wait(POLLIN, deadline, tick); waited != Outcome::Done)
            return waited;
    }
    return Outcome::Done;
}

int ReaderProcess::TakeDescriptor() noexcept { return received_.Release(); }

ReaderProcess::Outcome ReaderProcess::Receive(Bytes &body, Clock::time_point deadline,
                                              const std::function<void()> &tick) {
    received_.Reset(-1);
    char prefix[4];
    if (const auto read = ReadExactly(prefix, sizeof prefix, deadline, tick); read != Outcome::Done)
        return read;
    const std::size_t length = FrameLength(std::string_view(prefix, sizeof prefix));
    if (length == 0 || length > kMaxFrame)
        return Outcome::Lost;
    // Memory follows what has come, not what the length claims.
    constexpr std::size_t kStep = std::size_t(16) << 20;
    body.clear();
    while (body.size() < length) {
        const std::size_t start = body.size();
        body.resize(std::min(length, start + kStep));
        if (const auto read = ReadExactly(body.data() + start, body.size() - start, deadline, tick);
            read != Outcome::Done)
            return read;
    }
    return Outcome::Done;
}

} // namespace data::reader
