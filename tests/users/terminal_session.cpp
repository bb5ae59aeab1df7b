/*
 * Runs a program on a pseudo-terminal of its own and types answers to its prompts as a person
 * would. The forked child sets or clears USERLOGIN_DB_PASSWORD, may send standard error to a file,
 * may drop to another user and group, and then execs the program. The parent collects everything
 * the terminal shows into the transcript. It types each answer once that answer's question appears
 * after the point where the previous question was found. The run ends when the terminal closes,
 * when a write or poll fails, or after 60 seconds. The child is then reaped, and its status
 * becomes the exit code.
 */
#include "terminal_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on a whole run; once it passes, the child is killed with SIGKILL and its transcript
// so far is returned.
constexpr auto kLongest = std::chrono::seconds(60);

} // namespace

TerminalRun RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                          const TerminalRunOptions &options) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    // forkpty failed: no child exists, so the default TerminalRun comes back with exit -1 and an
    // empty transcript.
    if (child < 0)
        return {};
    if (child == 0) {
        // Set or cleared in the child only, so the test process's own environment never changes
        // between runs.
        if (options.databasePassword)
            ::setenv("USERLOGIN_DB_PASSWORD", options.databasePassword->c_str(), 1);
        else
            ::unsetenv("USERLOGIN_DB_PASSWORD");
        // The file is truncated on each run, so a path reused across runs holds only the last
        // run's standard error.
        if (!options.stderrFile.empty()) {
            const int err = ::open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
        }
        // The order is groups, then gid, then uid, because once the uid is no longer root the
        // process could no longer change its groups. A failure exits 126, which keeps it apart
        // from 127 for a failed exec.
        if (options.runAs && (::setgroups(0, nullptr) != 0 || ::setgid(options.runAs->second) != 0 ||
                              ::setuid(options.runAs->first) != 0))
            ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    TerminalRun run;
    const auto start = Clock::now();
    // next is the index of the answer to type next. searchFrom is where its question is looked
    // for, just past the previous question's match. So a prompt shown twice, such as a question
    // asked again after a mismatch, is answered at its second showing and not matched again at its
    // first.
    std::size_t next = 0, searchFrom = 0;
    for (;;) {
        if (next < options.answers.size()) {
            const auto found = run.transcript.find(options.answers[next].question, searchFrom);
            if (found != std::string::npos) {
                const std::string &typed = options.answers[next].typed;
                if (::write(master, typed.data(), typed.size()) != ssize_t(typed.size()))
                    break;
                searchFrom = found + options.answers[next].question.size();
                ++next;
                // Checks the next answer again before waiting, so answers whose questions have
                // already shown are typed at once.
                continue;
            }
        }
        if (Clock::now() - start > kLongest) {
            ::kill(child, SIGKILL);
            break;
        }
        pollfd wait{master, POLLIN, 0};
        // A one-second wait lets the 60-second bound be checked at least once a second even while
        // the program is silent.
        if (::poll(&wait, 1, 1000) < 0 && errno != EINTR)
            break;
        if (!(wait.revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // EIO: the program and everything it started closed the terminal
            break;
        run.transcript.append(buffer, std::size_t(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, for example 137 after
    // SIGKILL.
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
