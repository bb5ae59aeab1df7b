/*
 * Plays the server side of the PostgreSQL wire protocol on a loopback port, so client code can be
 * tested against answers a real server rarely gives: endless notices, a trickled or endless row, a
 * huge row, errors and silence. An acceptor thread polls the listener and a stop pipe, and gives
 * each connection its own thread. Serve reads startup packets, answers SSL and GSS requests and
 * takes cancel requests. It hands a protocol-3 startup to ServeSession, which answers each Sync as
 * the Behaviour's answer says. Live sessions are listed under a mutex so a cancel can find its
 * session; the destructor wakes every wait through the pipe, shuts the sockets and joins all
 * threads.
 */
#include "fake_postgres_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "loopback_listener.h"

namespace {

// Codes a client puts in the second word of a startup packet; Serve dispatches on them.
constexpr std::uint32_t kProtocol3 = 196608;
constexpr std::uint32_t kSslRequest = 80877103;
constexpr std::uint32_t kGssRequest = 80877104;
constexpr std::uint32_t kCancelRequest = 80877102;
// A column of 1 GiB: libpq 15 takes in a row up to about 2 GiB (its buffer's size is an int; above, "cannot
// allocate memory for input buffer").
constexpr std::uint32_t kEndlessColumnBytes = (1u << 30) - 64;
// The size of each piece of filler sent for endless and huge rows.
constexpr std::size_t kEndlessChunkBytes = 64 * 1024;

std::string Int32(std::uint32_t value) {
    // Big-endian, as the protocol carries integers; for example, 5 becomes the bytes 0, 0, 0, 5.
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}
std::string Int16(std::uint16_t value) { return {char(value >> 8), char(value)}; }
// The inverse of Int32, over the first four bytes.
std::uint32_t ReadInt32(const unsigned char *bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           bytes[3];
}

std::string Message(char type, const std::string &body) {
    // The length counts itself but not the type byte, so a 1-byte body gives a length of 5.
    return type + Int32(std::uint32_t(body.size() + 4)) + body;
}

// Severity, code and text: what ErrorResponse and NoticeResponse carry.
std::string Fields(const char *severity, const char *code, const std::string &text) {
    std::string body;
    // The severity goes in both the S and the V field, and the extra zero after the M field ends
    // the field list.
    body += 'S' + std::string(severity) + '\0';
    body += 'V' + std::string(severity) + '\0';
    body += 'C' + std::string(code) + '\0';
    body += 'M' + text + '\0';
    return body + '\0';
}

// A harmless notice, sent repeatedly to keep a client busy without ending its statement.
std::string Notice() { return Message('N', Fields("NOTICE", "00000", "still working")); }
std::string ReadyForQuery() { return Message('Z', "I"); }
std::string ParameterStatus(const std::string &name, const std::string &value) {
    return Message('S', name + '\0' + value + '\0');
}
std::string OneTextColumn(const std::string &name) {
    // A RowDescription for one column: its name, then table and column numbers of zero, the type,
    // a size of -1, a modifier of -1 and text format.
    return Message('T', Int16(1) + name + '\0' + Int32(0) + Int16(0) + Int32(25) + Int16(-1) + Int32(-1) +
                            Int16(0));
}

} // namespace

struct FakePostgresServer::Session {
    // pid and key are what a client sends back in a cancel request; open and cancelled are atomic
    // because cancelled is set from the cancelling connection's thread and read by the serving
    // one.
    std::uint32_t pid = 0;
    std::uint32_t key = 0;
    std::atomic<bool> open{true};
    std::atomic<bool> cancelled{false};
};

FakePostgresServer::FakePostgresServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    // The read end is polled beside every socket, so the one byte the destructor writes wakes all
    // waits.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the fake server's pipe");
    const LoopbackListener listening = ListenOnLoopback(16);
    listener_ = listening.fd;
    port_ = listening.port;
    // Started last, once the listener and the pipe exist, since Accept polls both.
    acceptor_ = std::thread([this] { Accept(); });
}

FakePostgresServer::~FakePostgresServer() {
    // Set before the byte is written, so a wait that wakes sees it.
    stopping_ = true;
    const char stop = 's';
    (void)!::write(stopPipe_[1], &stop, 1);
    {
        // Shutting the sockets ends any recv blocked in ReadExactly, which polls nothing; closing
        // is left to each connection's thread.
        const std::lock_guard lock(mutex_);
        for (const int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor is joined before threads_ is walked, since Accept may add to it until it
    // returns.
    acceptor_.join();
    for (auto &thread : threads_)
        thread.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string FakePostgresServer::ConnectionString(const std::string &extra) const {
    // TLS and GSS encryption are turned off so the client goes straight to a plain startup; extra
    // settings follow after a semicolon.
    return "Provider=PostgreSQL;hostaddr=127.0.0.1;port=" + std::to_string(port_) +
           ";dbname=userlogin;user=reader;sslmode=disable;gssencmode=disable" +
           (extra.empty() ? "" : ";" + extra);
}

void FakePostgresServer::Accept() {
    for (;;) {
        pollfd ready[] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried.
        if (::poll(ready, 2, -1) < 0)
            continue;
        // The stop pipe wins over a pending connection.
        if (ready[1].revents != 0)
            return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const std::lock_guard lock(mutex_);
        open_.push_back(fd);
        // Each connection thread removes its fd from open_ and closes it under the lock, so the
        // destructor's shutdown loop only sees descriptors still open.
        threads_.emplace_back([this, fd] {
            Serve(fd);
            const std::lock_guard lock(mutex_);
            open_.erase(std::find(open_.begin(), open_.end(), fd));
            ::close(fd);
        });
    }
}

// Waits up to `wait` for the client: false when it has gone or the server stops. What it sends meanwhile
// is dropped (a client that has given up sends Terminate).
bool FakePostgresServer::WaitOrStop(int fd, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // When the time is up, the result is true unless the server is stopping.
        if (left.count() <= 0)
            return !stopping_;
        pollfd ready[] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The poll waits at most the time left; for example, 300 ms left gives a 300 ms timeout.
        if (::poll(ready, 2, int(left.count())) < 0)
            continue;
        if (ready[1].revents != 0 || stopping_)
            return false;
        if (ready[0].revents != 0) {
            char scratch[4096];
            // A zero or negative recv means the client closed or failed.
            if (::recv(fd, scratch, sizeof scratch, 0) <= 0)
                return false;
        }
    }
}

bool FakePostgresServer::SendAll(int fd, const std::string &bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Waits for room to write or for the stop pipe; MSG_DONTWAIT keeps send from blocking past
        // a stop, and MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        pollfd ready[] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0)
            continue;
        if (ready[1].revents != 0 || stopping_)
            return false;
        const auto count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // No room yet, or interrupted: poll again.
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count <= 0)
            return false;
        sent += std::size_t(count);
    }
    return true;
}

// `count` bytes of repeated `chunk`, which holds no more of them than it is long.
bool FakePostgresServer::SendBytes(int fd, const std::string &chunk, std::size_t count) {
    // Sends whole chunks and then a cut one; for example, 100000 bytes with a 65536-byte chunk go
    // as 65536 and then 34464.
    for (std::size_t sent = 0; sent < count; sent += chunk.size())
        if (!SendAll(fd, chunk.substr(0, std::min(chunk.size(), count - sent))))
            return false;
    return true;
}

namespace {

// Reads exactly `size` bytes; false at the end of the stream.
bool ReadExactly(int fd, unsigned char *bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        // Loops over short reads and retries an interrupted recv; zero, when the peer has closed,
        // or an error returns false.
        const auto count = ::recv(fd, bytes + got, size - got, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        got += std::size_t(count);
    }
    return true;
}

} // namespace

void FakePostgresServer::Serve(int fd) {
    for (;;) {
        unsigned char header[8];
        if (!ReadExactly(fd, header, sizeof header))
            return;
        // A startup packet has no type byte, only a length that counts itself and a code; a length
        // below 8 or above 10000 ends the connection.
        const std::uint32_t length = ReadInt32(header), code = ReadInt32(header + 4);
        if (length < 8 || length > 10000)
            return;
        std::vector<unsigned char> body(length - 8);
        if (!ReadExactly(fd, body.data(), body.size()))
            return;
        if (code == kSslRequest || code == kGssRequest) {
            // "S" accepts encryption, and only for SSL when offerTls is set; anything else gets
            // "N", and the loop reads the client's next startup packet on the same connection.
            if (!SendAll(fd, code == kSslRequest && behaviour_.offerTls ? "S" : "N"))
                return;
            continue;
        }
        // A cancel request carries exactly a pid and a key, and its connection ends once the
        // cancel is handled.
        if (code == kCancelRequest && body.size() == 8) {
            TakeCancel(fd, body.data());
            return;
        }
        // Any other code ends the connection.
        if (code != kProtocol3)
            return;
        Session session;
        // The pid is 4000 plus the running count of sessions, and the key is derived from the pid,
        // so each session has its own pair.
        session.pid = 4000 + std::uint32_t(++sessions_);
        session.key = 0x5eed0000u + session.pid;
        {
            const std::lock_guard lock(mutex_);
            // Listed while it is served so TakeCancel can find it; the Session lives on this
            // thread's stack and is unlisted before it goes.
            live_.push_back(&session);
        }
        ServeSession(fd, session);
        const std::lock_guard lock(mutex_);
        // Marked closed and unlisted under the lock, so a cancel never reaches it after
        // ServeSession returns.
        session.open = false;
        live_.erase(std::find(live_.begin(), live_.end(), &session));
        return;
    }
}

void FakePostgresServer::TakeCancel(int fd, const unsigned char *body) {
    // Every open session with both numbers matching is marked cancelled and counted.
    const std::uint32_t pid = ReadInt32(body), key = ReadInt32(body + 4);
    {
        const std::lock_guard lock(mutex_);
        for (Session *session : live_)
            if (session->pid == pid && session->key == key && session->open) {
                session->cancelled = true;
                ++cancelsWhileOpen_;
            }
    }
    // With holdCancelOpen, the cancel connection stays open until the client closes it or the
    // server stops; WaitOrStop returns true at each 1 s timeout.
    if (behaviour_.holdCancelOpen)
        while (WaitOrStop(fd, std::chrono::milliseconds(1000))) {
        }
}

void FakePostgresServer::ServeSession(int fd, Session &session) {
    const auto &b = behaviour_;
    // AuthenticationOk, then a notice at each interval and never ReadyForQuery, so the login
    // itself never ends.
    if (b.answer == Answer::NoticesAtLogin) {
        // libpq takes notices only once it is let in, before the server says it is ready.
        if (!SendAll(fd, Message('R', Int32(0))))
            return;
        while (SendAll(fd, Notice()) && WaitOrStop(fd, b.interval)) {
        }
        return;
    }
    if (b.answer == Answer::ErrorAtLogin) {
        // A FATAL error instead of authentication, after which the connection ends.
        SendAll(fd, Message('E', Fields("FATAL", "28000", b.errorText)));
        return;
    }
    // AuthenticationOk, the parameters a client expects, the session's pid and key for cancelling,
    // then ReadyForQuery.
    const std::string welcome = Message('R', Int32(0)) + ParameterStatus("server_version", "15.0") +
                                ParameterStatus("client_encoding", "UTF8") +
                                ParameterStatus("standard_conforming_strings", "on") +
                                ParameterStatus("integer_datetimes", "on") +
                                Message('K', Int32(session.pid) + Int32(session.key)) + ReadyForQuery();
    if (!SendAll(fd, welcome))
        return;
    // A cancelled statement ends as a server ends it; the session then takes the next one.
    const std::string cancelled =
        Message('E', Fields("ERROR", "57014", "canceling statement due to user request")) + ReadyForQuery();
    std::string query;
    for (;;) {
        unsigned char header[5];
        if (!ReadExactly(fd, header, sizeof header))
            return;
        // Each client message is a type byte and a length that counts itself; a length below 4 or
        // over 1 MiB ends the session.
        const std::uint32_t length = ReadInt32(header + 1);
        if (length < 4 || length > (1u << 20))
            return;
        std::vector<unsigned char> body(length - 4);
        // Terminate ("X") ends the session.
        if (!ReadExactly(fd, body.data(), body.size()) || header[0] == 'X')
            return;
        if (header[0] == 'P') {
            // The statement's name, then its text.
            const auto nameEnd = std::find(body.begin(), body.end(), 0);
            const auto textEnd = nameEnd == body.end() ? body.end() : std::find(nameEnd + 1, body.end(), 0);
            query.assign(nameEnd == body.end() ? nameEnd : nameEnd + 1, textEnd);
        }
        if (header[0] != 'S')
            continue; // Parse, Bind, Describe, Execute: answered at their Sync
        // Cleared at each Sync, so a cancel aimed at an earlier statement does not end this one.
        session.cancelled = false;
        // ParseComplete and BindComplete, which lead every answer.
        const std::string started = Message('1', "") + Message('2', "");
        // A client asks first how the passwords are kept: like a server without the settings table.
        if (query.find("to_regclass('userlogin_settings')") != std::string::npos) {
            // One row holding the value 0 in a column named found, then the statement's end.
            if (!SendAll(fd, started + OneTextColumn("found") + Message('D', Int16(1) + Int32(1) + "0") +
                                 Message('C', std::string("SELECT 1") + '\0') + ReadyForQuery()))
                return;
            continue;
        }
        switch (b.answer) {
        case Answer::Rows:
            // One row, alice, then CommandComplete and ReadyForQuery.
            if (!SendAll(fd, started + OneTextColumn("name") + Message('D', Int16(1) + Int32(5) + "alice") +
                                 Message('C', std::string("SELECT 1") + '\0') + ReadyForQuery()))
                return;
            break;
        case Answer::NoticesForever:
            if (!SendAll(fd, started))
                return;
            // A notice at each interval until a cancel arrives, then the cancelled error and
            // ReadyForQuery.
            while (!session.cancelled)
                if (!SendAll(fd, Notice()) || !WaitOrStop(fd, b.interval))
                    return;
            if (!SendAll(fd, cancelled))
                return;
            break;
        case Answer::Trickle: {
            if (!SendAll(fd, started))
                return;
            const std::string notice = Notice();
            // One byte of the notice per interval, wrapping back to byte 0 after the last.
            for (std::size_t at = 0; !session.cancelled; at = (at + 1) % notice.size())
                if (!SendAll(fd, notice.substr(at, 1)) || !WaitOrStop(fd, b.interval))
                    return;
            return; // cut inside a message: the connection goes with it
        }
        case Answer::EndlessRow: {
            // The row's length promises 1 GiB of column; burstBytes go at once, then a chunk per
            // interval, and the row is never finished.
            if (!SendAll(fd, started + OneTextColumn("name") + 'D' + Int32(4 + 2 + 4 + kEndlessColumnBytes) +
                                 Int16(1) + Int32(kEndlessColumnBytes)))
                return;
            const std::string chunk(kEndlessChunkBytes, 'x');
            if (!SendBytes(fd, chunk, b.burstBytes))
                return;
            while (!session.cancelled)
                if (!SendAll(fd, chunk) || !WaitOrStop(fd, b.interval))
                    return;
            return; // the row cannot be ended: the connection goes with it
        }
        case Answer::HugeRow:
            // A complete row whose single column holds burstBytes x's, sent in 64 KiB chunks,
            // after which the statement ends normally.
            if (!SendAll(fd, started + OneTextColumn("name") + 'D' +
                                 Int32(std::uint32_t(4 + 2 + 4 + b.burstBytes)) + Int16(1) +
                                 Int32(std::uint32_t(b.burstBytes))) ||
                !SendBytes(fd, std::string(kEndlessChunkBytes, 'x'), b.burstBytes) ||
                !SendAll(fd, Message('C', std::string("SELECT 1") + '\0') + ReadyForQuery()))
                return;
            break;
        case Answer::Error:
            // The error with its text, then ReadyForQuery, so the session takes the next
            // statement.
            if (!SendAll(fd, Message('E', Fields("ERROR", "22P05", b.errorText)) + ReadyForQuery()))
                return;
            break;
        case Answer::Silent:
            // Sends nothing until cancelled, then ends the statement as cancelled.
            while (!session.cancelled)
                if (!WaitOrStop(fd, b.interval))
                    return;
            if (!SendAll(fd, cancelled))
                return;
            break;
        case Answer::NoticesAtLogin:
        // Both of these returned before the welcome, so the loop never reaches this case.
        case Answer::ErrorAtLogin:
            return;
        }
    }
}
