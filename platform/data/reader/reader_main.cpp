// The database reader: the engine's work over a database of any format (a file, a server's answers) in a
// process of its own, restricted before it reads a byte of it. It serves the program that started it over
// descriptor 3 (see protocol.h), one request at a time, until that program closes its end.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "data/ado/connection_string.h"
#include "data/ado/engine_factory.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/reader/protocol.h"
#include "data/reader/reader_probes.h"
#include "data/reader/sandbox.h"
#include "process/executable_path.h"

namespace {

using data::reader::Bytes;
using data::reader::MessageType;

constexpr int kChannel = 3;
// A reader this busy hands over to a fresh one between two statements rather than being ended in one.
constexpr long kRetireAfterCpuSeconds = 3000;

bool ReadExactly(char *into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(kChannel, into + done, size - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

// The next request's body; nothing when the program has closed its end.
std::optional<Bytes> ReadRequest() {
    char prefix[4];
    if (!ReadExactly(prefix, sizeof prefix))
        return std::nullopt;
    const std::size_t length = data::reader::FrameLength(std::string_view(prefix, sizeof prefix));
    if (length == 0 || length > data::reader::kMaxRequestFrame)
        return std::nullopt;
    Bytes body(length);
    if (!ReadExactly(body.data(), length))
        return std::nullopt;
    return body;
}

void Send(const Bytes &frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t sent = ::send(kChannel, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            std::_Exit(1); // the program has gone
        done += std::size_t(sent);
    }
}

// The file a file reader may read, as it was when this reader started, and the journal and log files
// beside it then: anything else at those paths later belongs to another reader.
class FileIdentity {
public:
    explicit FileIdentity(const std::string &path) : path_(path) {
        char *real = ::realpath(path.c_str(), nullptr);
        if (real) {
            real_ = real;
            std::free(real);
        }
        present_ = Inodes();
    }
    const std::string &RealPath() const noexcept { return real_; }
    // The database file at the path, or a journal or log beside it, is not what this reader was let read.
    bool Replaced() const {
        char *real = ::realpath(path_.c_str(), nullptr);
        if (!real)
            return false; // gone: the engine says so
        const std::string now(real);
        std::free(real);
        if (now != real_)
            return true;
        for (const auto &inode : Inodes()) {
            if (!present_.contains(inode))
                return true;
        }
        return false;
    }

private:
    std::set<std::pair<dev_t, ino_t>> Inodes() const {
        std::set<std::pair<dev_t, ino_t>> inodes;
        if (real_.empty())
            return inodes;
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
            struct stat info {};
            if (::stat((real_ + suffix).c_str(), &info) == 0)
                inodes.insert({info.st_dev, info.st_ino});
        }
        return inodes;
    }
    std::string path_;
    std::string real_;
    std::set<std::pair<dev_t, ino_t>> present_;
};

reader_sandbox::Policy FilePolicy(const FileIdentity &file) {
    reader_sandbox::Policy policy;
    if (!file.RealPath().empty())
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            policy.readable.push_back(file.RealPath() + suffix);
    // The modules this program loads for a format, and the system's libraries they need.
    try {
        policy.readable.push_back(process::ExecutablePath().parent_path().string());
    } catch (const std::exception &) {
    }
    for (const char *system : {"/usr/lib", "/lib", "/etc/ld.so.cache", "/dev/urandom"})
        policy.readable.emplace_back(system);
#if defined(__SANITIZE_ADDRESS__)
    policy.readable.emplace_back("/proc/self"); // the sanitizers read their maps there
#endif
    return policy;
}

reader_sandbox::Policy ServerPolicy(const std::vector<connection_string::Entry> &entries) {
    reader_sandbox::Policy policy;
    policy.restrictReads = false;
    policy.network = true;
    std::string ports = connection_string::Find(entries, "port").value_or("");
    if (ports.empty()) {
        const char *fromEnvironment = std::getenv("PGPORT");
        ports = fromEnvironment && *fromEnvironment ? fromEnvironment : "5432";
    }
    // libpq takes a port per host, separated by commas; an empty one is the default.
    std::size_t start = 0;
    for (;;) {
        const auto comma = ports.find(',', start);
        const auto piece =
            ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const long port = piece.empty() ? 5432 : std::strtol(piece.c_str(), nullptr, 10);
        if (port > 0 && port < 65536)
            policy.ports.push_back(std::uint16_t(port));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return policy;
}

void SendFailure(const EDatabaseError &error) { Send(data::reader::FailedFrame(error.Code(), error.what())); }

bool Retiring() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec > kRetireAfterCpuSeconds;
}

// Wiped when the open is done: the password is among them.
struct WipedEntries {
    std::vector<connection_string::Entry> entries;
    ~WipedEntries() {
        for (auto &entry : entries)
            data::Wipe(entry.value.data(), entry.value.size());
    }
};

int Serve() {
    auto opening = ReadRequest();
    if (!opening)
        return 0;
    data::reader::FrameReader openFrame(std::string_view(opening->data(), opening->size()));
    if (openFrame.Type() != MessageType::Open)
        return 1;
    const auto request = data::reader::ReadOpen(openFrame);
    const bool postgres = request.provider == data::reader::Provider::PostgreSql;
    WipedEntries parsed;
    for (const auto &entry : request.entries)
        parsed.entries.push_back({std::string(entry.key), std::string(entry.value)});
    opening.reset();

    std::optional<FileIdentity> file;
    if (!postgres)
        file.emplace(connection_string::Find(parsed.entries, "Data Source").value_or(""));
    std::unique_ptr<data::Backend> engine;
    std::string restrictions;
    try {
        restrictions = reader_sandbox::Restrict(postgres ? ServerPolicy(parsed.entries) : FilePolicy(*file));
        engine = OpenEngine(postgres, parsed.entries);
    } catch (const EDatabaseError &error) {
        if (file && file->Replaced())
            Send(data::reader::ReplacedFrame());
        else
            SendFailure(error);
        return 0;
    } catch (const std::exception &error) {
        Send(data::reader::FailedFrame(0, std::string("Cannot open the database: ") + error.what()));
        return 0;
    }
    parsed = {};
    engine->SetWaitObserver([](bool waiting) { Send(data::reader::WaitingFrame(waiting)); });
    Send(data::reader::OpenedFrame(engine->SqlDialect()));

    while (auto body = ReadRequest()) {
        data::reader::FrameReader frame(std::string_view(body->data(), body->size()));
        const auto type = frame.Type();
        if (type == MessageType::Probe) {
            Send(data::reader::ProbeAnswerFrame(data::reader::RunProbe(frame.Text(), restrictions)));
            continue;
        }
        if (type != MessageType::Run)
            return 1;
        const auto run = data::reader::ReadRun(frame);
        if (file && file->Replaced()) {
            Send(data::reader::ReplacedFrame());
            return 0;
        }
        try {
            Send(data::reader::ResultFrame(engine->Run(run.sql, run.parameters)));
        } catch (const EDatabaseError &error) {
            if (file && file->Replaced()) {
                Send(data::reader::ReplacedFrame());
                return 0;
            }
            SendFailure(error);
        }
        if (Retiring())
            return 0;
    }
    return 0;
}

} // namespace

int main() try {
    reader_sandbox::LimitProcess();
    return Serve();
} catch (const std::bad_alloc &) {
    Send(data::reader::FailedFrame(0, "The database reader ran out of memory (the file is far larger than a "
                                      "user table, or hostile)"));
    return 1;
} catch (const std::exception &error) {
    Send(data::reader::FailedFrame(0, std::string("The database reader failed: ") + error.what()));
    return 1;
}
