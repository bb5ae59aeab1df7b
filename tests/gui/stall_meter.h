#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The longest time between two beats of a timer that asks for one every 10 ms, and in which step it was.
class StallMeter {
public:
    StallMeter() {
        clock_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Beat(); });
        timer_.start();
    }
    void Step(const char *name) {
        Beat();
        step_ = name;
    }
    qint64 Longest() {
        Beat();
        return longest_;
    }
    const char *LongestIn() const noexcept { return longestIn_; }
    qint64 Elapsed() const { return clock_.elapsed(); }

private:
    void Beat() {
        const qint64 now = clock_.elapsed();
        if (now - last_ > longest_) {
            longest_ = now - last_;
            longestIn_ = step_;
        }
        last_ = now;
    }
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    const char *step_ = "start";
    const char *longestIn_ = "start";
};
