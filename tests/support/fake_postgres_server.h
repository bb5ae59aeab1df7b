#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback server that speaks just enough of PostgreSQL's protocol (version 3) to let a client in without
// a password and then answers every statement the way a broken or hostile server, or a proxy in front of
// one, might. It also takes cancel requests and records whether each came while its session was still
// open.
class FakePostgresServer {
public:
    enum class Answer {
        Rows,           // one row, "alice": a server that works
        NoticesForever, // a notice every `interval`, and never the result
        Trickle,        // notices too, but one byte every `interval`
        EndlessRow,     // a row announced as 1 GiB: `burstBytes` at once, then 64 KiB every interval
        HugeRow,        // one whole row of `burstBytes`, as fast as the client takes it
        Error,          // an ErrorResponse with `errorText` as its message, bytes as they stand
        Silent,         // nothing at all
        NoticesAtLogin, // a notice every `interval` instead of saying it is ready for statements
        ErrorAtLogin,   // `errorText` instead of letting the client in
    };
    struct Behaviour {
        Answer answer = Answer::Rows;
        std::chrono::milliseconds interval{200};
        std::string errorText{};
        std::size_t burstBytes = 0;
        bool holdCancelOpen = false; // never answer (close) a cancel request's connection
        bool offerTls = false;       // say yes to TLS (and then speak none: a client goes no further)
    };

    explicit FakePostgresServer(Behaviour behaviour);
    ~FakePostgresServer();
    FakePostgresServer(const FakePostgresServer &) = delete;
    FakePostgresServer &operator=(const FakePostgresServer &) = delete;

    int Port() const noexcept { return port_; }
    // The program's connection string for this server; `extra` is added as it stands.
    std::string ConnectionString(const std::string &extra = {}) const;

    // Cancel requests naming a session of this server that was still open when they came.
    int CancelsWhileOpen() const noexcept { return cancelsWhileOpen_; }
    int Sessions() const noexcept { return sessions_; }

private:
    struct Session;
    void Accept();
    void Serve(int fd);
    void ServeSession(int fd, Session &session);
    void TakeCancel(int fd, const unsigned char *body);
    bool SendAll(int fd, const std::string &bytes);
    bool SendBytes(int fd, const std::string &chunk, std::size_t count);
    bool WaitOrStop(int fd, std::chrono::milliseconds wait);

    Behaviour behaviour_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> cancelsWhileOpen_{0};
    std::atomic<int> sessions_{0};
    std::mutex mutex_; // guards the lists below
    std::vector<std::thread> threads_;
    std::vector<int> open_;
    std::vector<Session *> live_;
    std::thread acceptor_;
};
