#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace users_tool {
namespace {

using Clock = std::chrono::steady_clock;

// Short work shows no meter; long work is redrawn four times a second.
constexpr auto kFirstDraw = std::chrono::milliseconds(300);
constexpr auto kRedraw = std::chrono::milliseconds(250);

void Write(const std::string &text) {
    // The terminal may be gone (a closed window): the work goes on without its meter.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(std::llround(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace

Progress::Progress(std::string what, std::string unit, std::uint64_t total, bool wanted)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total) {
    if (wanted && OnTerminal())
        drawer_ = std::thread([this] { Run(); });
}

Progress::~Progress() {
    if (!drawer_.joinable())
        return;
    {
        const std::lock_guard hold(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    if (drawn_)
        Write("\r\033[K");
}

bool Progress::OnTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string Progress::Line(const std::string &what, const std::string &unit, std::uint64_t done,
                           std::uint64_t total, double seconds) {
    char text[160];
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    const double percent = total ? 100.0 * double(done) / double(total) : 100.0;
    std::string left = "--:--";
    if (done >= total)
        left = "0:00";
    else if (rate > 0)
        left = Duration(double(total - done) / rate);
    std::snprintf(text, sizeof text, "%s: %llu of %llu %s (%.0f%%), %.1f/s, %s left", what.c_str(),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), unit.c_str(),
                  std::floor(percent), rate, left.c_str());
    return text;
}

void StepProgress::Tell(std::string_view step, std::uint64_t done, std::uint64_t total) {
    if (!meter_ || step != step_) {
        meter_.reset();
        step_ = step;
        meter_ = std::make_unique<Progress>(step_, step_.substr(step_.rfind(' ') + 1), total, wanted_);
    }
    meter_->Set(done);
    if (done >= total)
        meter_.reset();
}

void Progress::Run() {
    const auto start = Clock::now();
    std::unique_lock hold(lock_);
    if (wake_.wait_for(hold, kFirstDraw, [this] { return ending_; }))
        return;
    do {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Write("\r" + Line(what_, unit_, done_.load(std::memory_order_relaxed), total_, seconds) + "\033[K");
        drawn_ = true;
    } while (!wake_.wait_for(hold, kRedraw, [this] { return ending_; }));
}

} // namespace users_tool
