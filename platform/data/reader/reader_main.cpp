// The database reader: the engine's work over a database of any format (a file, a server's answers) in a
// process of its own, restricted before it reads a byte of it. It serves the program that started it over
// descriptor 3 (see protocol.h), one request at a time, until that program closes its end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/ado/connection_string.h"
#include "data/ado/engine_factory.h"
#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/files/file_identity.h"
#include "data/files/held_file.h"
#include "data/password_hash/stored_hash_check.h"
#include "data/reader/protocol.h"
#include "data/reader/reader_probes.h"
#include "data/reader/sandbox.h"
#include "data/reader/server_policy.h"
#include "data/reader/shared_result.h"
#include "process/executable_path.h"

namespace {

using data::reader::Bytes;
using data::reader::MessageType;

constexpr int kChannel = 3;
// The memory file for the next large result; -1 once handed over (later ones go in frames).
int resultFile = -1;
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

// The next request, as ReadRequest, with the engine's work ahead done until it comes, a piece at a time:
// a request waits for one piece at most. The work starts only after a quiet moment, so that it takes no
// processor from the program while that takes in the answer just sent (a window its names, before it shows).
constexpr int kQuietBeforeWorkMs = 200;

std::optional<Bytes> NextRequest(data::Backend &engine) {
    pollfd channel{kChannel, POLLIN, 0};
    if (::poll(&channel, 1, kQuietBeforeWorkMs) == 0)
        while (::poll(&channel, 1, 0) == 0 && engine.DoIdleWork()) {
        }
    return ReadRequest();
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
// beside it then, each held open so that what is checked is what the sandbox lets it read: the engine's
// own opens by path reach these and nothing else, and anything else at those paths later belongs to
// another reader.
class HeldFiles {
public:
    explicit HeldFiles(const std::string &path)
        : path_(path), identity_(data::files::FileIdentity::Take(
                           path, [this](std::string_view suffix, int fd, const struct stat &info) {
                               held_.push_back(fd);
                               // The file itself is held for reading too (see data/files/held_file.h): a
                               // regular file only, which an open cannot block on.
                               if (suffix.empty() && S_ISREG(info.st_mode)) {
                                   const int file = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                                           O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                                   if (file >= 0)
                                       held_.push_back(file);
                                   readable_ = file;
                               }
                           })) {
        if (readable_ >= 0)
            data::files::HoldFile(identity_.RealPath(), readable_);
    }
    ~HeldFiles() {
        for (const int fd : held_)
            ::close(fd);
    }
    HeldFiles(const HeldFiles &) = delete;
    HeldFiles &operator=(const HeldFiles &) = delete;

    const std::vector<int> &Held() const noexcept { return held_; }
    const data::files::FileIdentity &Identity() const noexcept { return identity_; }
    // The database file at the path, or a journal or log beside it, is not what this reader was let read.
    bool Replaced() const { return identity_.ReplacedAt(path_); }

private:
    std::string path_;
    std::vector<int> held_;
    int readable_ = -1;
    data::files::FileIdentity identity_;
};

// SQLite's own opens of the held file get the held file too, whatever the path names by then.
sqlite3_syscall_ptr systemOpen = nullptr;

int OpenHeldFirst(const char *path, int flags, int mode) {
    if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT)) {
        if (const int held = data::files::OpenHeld(path); held >= 0)
            return held;
    }
    return reinterpret_cast<int (*)(const char *, int, int)>(systemOpen)(path, flags, mode);
}

void HoldForSqlite() {
    sqlite3_vfs *unix = sqlite3_vfs_find("unix");
    if (!unix || !unix->xGetSystemCall || systemOpen)
        return;
    systemOpen = unix->xGetSystemCall(unix, "open");
    if (systemOpen)
        unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&OpenHeldFirst));
}

reader_sandbox::Policy FilePolicy(const HeldFiles &file) {
    reader_sandbox::Policy policy;
    policy.readableFiles = file.Held();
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

// A result laid out in the memory file, of `size` bytes: its descriptor goes with the frame.
void SendSharedResult(std::size_t size) {
    const Bytes frame = data::reader::SharedResultFrame(size);
    iovec part{const_cast<char *>(frame.data()), frame.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &resultFile, sizeof(int));
    ssize_t sent;
    do
        sent = ::sendmsg(kChannel, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    ::close(std::exchange(resultFile, -1));
    if (sent <= 0)
        std::_Exit(1); // the program has gone
    // The descriptor went with the first byte; the rest as any frame.
    if (std::size_t(sent) < frame.size())
        Send(Bytes(frame.begin() + sent, frame.end()));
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
    void Wipe() noexcept {
        for (auto &entry : entries)
            data::Wipe(entry.value.data(), entry.value.size());
        entries.clear();
    }
    ~WipedEntries() { Wipe(); }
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

    std::optional<HeldFiles> file;
    if (!postgres) {
        file.emplace(connection_string::Find(parsed.entries, "Data Source").value_or(""));
        HoldForSqlite();
    }
    std::unique_ptr<data::Backend> engine;
    std::string restrictions;
    try {
        auto policy = postgres ? reader_sandbox::ServerPolicy(parsed.entries) : FilePolicy(*file);
        policy.resultFile = resultFile;
        restrictions = reader_sandbox::Restrict(policy);
        engine = OpenEngine(postgres, parsed.entries);
        if (postgres) {
            // Connected: nothing more is read, and a lost connection is made again by a new reader. A
            // hashed check needs its module then, so it is loaded before.
            engine->ConnectNoMore();
            data::LoadHashVerification();
            if (const auto sealed =
                    reader_sandbox::GiveUpReading(reader_sandbox::MayUseSocketFolder(parsed.entries));
                !sealed.empty())
                restrictions += " " + sealed;
        }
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
    parsed.Wipe();
    engine->SetWaitObserver([](bool waiting) { Send(data::reader::WaitingFrame(waiting)); });
    Send(data::reader::OpenedFrame(engine->SqlDialect(), file ? &file->Identity() : nullptr));
    [[maybe_unused]] long statementsRun = 0;

    while (auto body = NextRequest(*engine)) {
        data::reader::FrameReader frame(std::string_view(body->data(), body->size()));
        const auto type = frame.Type();
        if (type == MessageType::Probe) {
            const auto what = frame.Text();
#ifdef USERLOGIN_READER_PROBES
            // How many statements this reader ran: the tests' view of work done once, not twice.
            if (what == "statements") {
                Send(data::reader::ProbeAnswerFrame(std::to_string(statementsRun)));
                continue;
            }
#endif
            Send(data::reader::ProbeAnswerFrame(data::reader::RunProbe(what, restrictions)));
            continue;
        }
        if (type != MessageType::Run && type != MessageType::Verify)
            return 1;
        std::optional<data::reader::VerifyRequest> verify;
        if (type == MessageType::Verify)
            verify = data::reader::ReadVerify(frame);
        const auto run = verify ? verify->run : data::reader::ReadRun(frame);
        ++statementsRun;
        // A reader started for this statement holds what was the file during it.
        if (file && !run.fresh && file->Replaced()) {
            Send(data::reader::ReplacedFrame());
            return 0;
        }
        try {
            if (verify) {
                auto result = engine->Run(run.sql, run.parameters);
                // The stored hashes of a verification stay here.
                struct Wiped {
                    data::HeldResult &result;
                    ~Wiped() { data::Wipe(result.cellText.data(), result.cellText.size()); }
                } wiped{result};
                Send(data::reader::VerifiedFrame(data::VerifyStoredHashes(result, verify->check)));
            } else {
                // A result of many rows goes into the memory file as the engine steps it; any other (a
                // checked row, wiped with the writer) in a frame.
                data::reader::SharedResultWriter writer(resultFile);
                engine->RunInto(run.sql, run.parameters, writer);
                if (const std::size_t size = writer.Finish(); size != 0)
                    SendSharedResult(size);
                else
                    Send(data::reader::ResultFrame(writer.Held()));
            }
        } catch (const EDatabaseError &error) {
            if (file && file->Replaced()) {
                Send(data::reader::ReplacedFrame());
                return 0;
            }
            // A reader started for the statement has just connected; its failure stands, as libpq's.
            if (error.Code() == data::kConnectionGoneCode) {
                if (!run.fresh) {
                    Send(data::reader::ReplacedFrame());
                    return 0;
                }
                SendFailure(EDatabaseError(error.what()));
                return 0; // it cannot connect again
            }
            SendFailure(error);
        }
        if (Retiring())
            return 0;
    }
    return 0;
}

} // namespace

namespace {

// A program that ends in the middle of a statement (the tool past its deadline, a window killed) must leave
// no reader computing on behind it, for as long as its processor limit lets it.
bool EndsWithItsStarter(int argc, char **argv) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || argc != 2)
        return false;
    char *end = nullptr;
    const long starter = std::strtol(argv[1], &end, 10);
    // The starter may have gone before the request was made.
    return end && *end == '\0' && starter > 0 && ::getppid() == pid_t(starter);
}

} // namespace

int main(int argc, char **argv) try {
    if (!EndsWithItsStarter(argc, argv))
        return 1;
    // Under the file size limit no file grows, this one included: it is made at its largest now.
    resultFile = data::reader::MakeSharedResultFile();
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
