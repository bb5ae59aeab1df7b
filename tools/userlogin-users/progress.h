#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace users_tool {

// One line on standard error telling how far long work has come: done of total, rate and time left,
// redrawn a few times a second by a thread of its own. Only on a terminal: off one it prints nothing, so
// that a log holds the summary alone. Work that ends within the first moment draws nothing either. The
// line is wiped when the meter ends.
class Progress {
public:
    // `what` names the work ("hashing passwords"), `unit` what is counted ("rows").
    Progress(std::string what, std::string unit, std::uint64_t total, bool wanted);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Safe from any thread.
    void Advance(std::uint64_t count = 1) noexcept { done_.fetch_add(count, std::memory_order_relaxed); }
    void Set(std::uint64_t done) noexcept { done_.store(done, std::memory_order_relaxed); }

    // Whether a meter may draw at all: standard error is a terminal.
    static bool OnTerminal();

    // The line as drawn after `seconds` with `done` of `total`.
    static std::string Line(const std::string &what, const std::string &unit, std::uint64_t done,
                            std::uint64_t total, double seconds);

private:
    void Run();

    const std::string what_, unit_;
    const std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool drawn_ = false;
    std::thread drawer_;
};

// A meter for each step of work that reports itself as (step, done, total), the step's last word naming
// what it counts ("decrypting pages"): a step's meter ends when it is done or the next step begins.
class StepProgress {
public:
    explicit StepProgress(bool wanted) : wanted_(wanted) {}
    void Tell(std::string_view step, std::uint64_t done, std::uint64_t total);

private:
    const bool wanted_;
    std::string step_;
    std::unique_ptr<Progress> meter_;
};

} // namespace users_tool
