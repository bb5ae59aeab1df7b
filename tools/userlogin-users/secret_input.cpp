#include "secret_input.h"

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/database_error.h"
#include "user_store/user_database.h"

namespace users_tool {
namespace {

constexpr std::size_t kMaxPasswordBytes = 64 * 1024;
constexpr int kConfirmAttempts = 3;

// Restored on an interrupt too: a terminal left without echo looks broken.
struct termios savedTerminal;
volatile std::sig_atomic_t echoOff = 0;

void RestoreAndDie(int signal) {
    if (echoOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

using Buffer = std::vector<char, data::WipingAllocator<char>>;

// One line from standard input, read a byte at a time so nothing past it is taken; false at once-only EOF.
bool ReadLine(Buffer &line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EDatabaseError("Cannot read standard input");
        if (n == 0)
            return any;
        any = true;
        if (c == '\n')
            break;
        if (line.size() >= kMaxPasswordBytes)
            throw EDatabaseError("The password is too long");
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Echo goes off before the question shows: an answer typed as soon as it shows is neither echoed nor flushed
// away. What was typed before it is dropped unless `keepTypedAhead` (a pasted second answer).
data::Secret AskOnce(std::string_view question, bool keepTypedAhead) {
    struct termios quiet;
    ::tcgetattr(STDIN_FILENO, &savedTerminal);
    quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        std::signal(signal, RestoreAndDie);
    echoOff = 1;
    ::tcsetattr(STDIN_FILENO, keepTypedAhead ? TCSADRAIN : TCSAFLUSH, &quiet);
    std::fprintf(stderr, "%.*s", int(question.size()), question.data());
    std::fflush(stderr);
    Buffer line;
    bool read = false;
    try {
        read = ReadLine(line);
    } catch (...) {
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTerminal);
        echoOff = 0;
        throw;
    }
    // What was typed after the answer (a pasted second answer) stays for the next question.
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &savedTerminal);
    echoOff = 0;
    if (!read)
        throw EDatabaseError("No answer on the terminal");
    return data::Secret(std::string_view(line.data(), line.size()));
}

} // namespace

bool OnTerminal() { return ::isatty(STDIN_FILENO) == 1; }

data::Secret Prompt(std::string_view question, std::string_view again) {
    for (int attempt = 1;; ++attempt) {
        data::Secret first = AskOnce(std::string(question) + ": ", false);
        if (again.empty())
            return first;
        const data::Secret second = AskOnce(std::string(again) + ": ", true);
        if (first.View() == second.View())
            return first;
        if (attempt == kConfirmAttempts)
            throw EDatabaseError("The two passwords differed " + std::to_string(kConfirmAttempts) + " times");
        std::fputs("The two passwords differ; try again.\n", stderr);
    }
}

data::Secret FirstLineOfInput() {
    Buffer line;
    if (!ReadLine(line))
        throw EDatabaseError("No password on standard input");
    return data::Secret(std::string_view(line.data(), line.size()));
}

data::Secret ReadPasswordFile(const std::string &path) {
    return user_store::ReadPasswordFile(path, "password file");
}

} // namespace users_tool
