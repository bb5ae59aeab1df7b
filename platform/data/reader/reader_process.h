#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "data/files/descriptor.h"
#include "data/reader/protocol.h"

namespace data::reader {

using Clock = std::chrono::steady_clock;

// A reader program of ours, started with fork and exec of its absolute path (no shell, no search), its end
// of a socket pair as descriptor 3, standard input and output on /dev/null and no other descriptor. It
// installs no signal handler here and leaves nothing behind: its end kills and reaps it. Usable from a
// library (a PAM module) as from a program.
class ReaderProcess {
public:
    // Throws EDatabaseError with the system's words when it cannot be started. Without `hostEnvironment`
    // its environment is empty.
    explicit ReaderProcess(const std::string &executable, bool hostEnvironment = true);
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess &) = delete;
    ReaderProcess &operator=(const ReaderProcess &) = delete;

    enum class Outcome { Done, TimedOut, Lost };

    // Whether the reader has gone while idle (it closed its end, or sent what nobody asked for).
    bool Gone();
    // `tick` is called every few tens of milliseconds while the reader keeps us waiting.
    Outcome Send(const Bytes &frame, Clock::time_point deadline, const std::function<void()> &tick);
    // One frame's body (its type and fields) into `body`.
    Outcome Receive(Bytes &body, Clock::time_point deadline, const std::function<void()> &tick);
    // The descriptor that came with the last frame received, now the caller's to close; -1 when none did.
    int TakeDescriptor() noexcept;
    // Ends it (killed unless it has ended) and says how it ended, for the message of a lost reader. One
    // that is not `busy` gets a moment to end by itself; one past its deadline is busy, and is killed at
    // once, so that the window stands still no longer than the kernel takes to end it.
    std::string Stop(bool busy = false);
    pid_t Pid() const noexcept { return pid_; }

private:
    int Reap(int options, siginfo_t &info);
    Outcome Wait(short events, Clock::time_point deadline, const std::function<void()> &tick);
    Outcome ReadExactly(char *into, std::size_t size, Clock::time_point deadline,
                        const std::function<void()> &tick);

    pid_t pid_ = -1;
    // The child itself, whatever becomes of its number: a host that reaps children of its own (waitpid
    // of any child) could see the number given to another process before we kill.
    int pidfd_ = -1;
    int socket_ = -1;
    files::Descriptor received_;
};

// The slice of a wait after which the caller hears from us.
constexpr std::chrono::milliseconds kTickInterval{50};

} // namespace data::reader
