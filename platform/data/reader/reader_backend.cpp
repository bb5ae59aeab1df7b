#include "data/reader/reader_backend.h"

#include <unistd.h>

#include <algorithm>

#include "data/ascii_text.h"
#include "data/database_error.h"
#include "data/module_loader/runtime_module.h"
#include "data/reader/reader_process.h"
#include "data/reader/shared_result.h"

namespace data::reader {
namespace {

// A file replaced again while each new reader opens it is not being read but fought over.
constexpr int kMostReplacements = 4;
// A statement slower than this shows that it is waiting.
constexpr std::chrono::milliseconds kSlowAnswer{100};

std::string Seconds(std::chrono::milliseconds deadline) {
    const auto ms = deadline.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string((ms % 1000) / 100) + " s";
}

} // namespace

std::string DefaultReaderExecutable() {
    for (const std::string &folder : ProgramLibraryFolders()) {
        const std::string file = folder + '/' + kReaderFileName;
        if (::access(file.c_str(), X_OK) == 0)
            return file;
    }
    throw EDatabaseError(std::string("Cannot open the database: the program's database reader (") +
                         kReaderFileName + ") is not installed beside it");
}

namespace {

std::unique_ptr<ReaderProcess> &EarlyReader() {
    static std::unique_ptr<ReaderProcess> early;
    return early;
}

std::string &EarlyReaderExecutable() {
    static std::string executable;
    return executable;
}

// The requests sent to the early reader before anyone asked, in the order sent.
std::deque<Bytes> &EarlyRequests() {
    static std::deque<Bytes> requests;
    return requests;
}

// Requests are small: a reader that has not taken them within this is not worth waiting for.
constexpr std::chrono::seconds kSendAheadWait{1};
// A statement sent ahead that the caller no longer asks (an earlier answer made it needless) is one whose
// answer is quick, such as a failure on a missing table; one still running by this time is not waited for.
constexpr std::chrono::milliseconds kSkippedAnswerWait{200};

} // namespace

void StartReaderEarly(const std::string &executable) noexcept {
    try {
        EarlyRequests().clear();
        EarlyReaderExecutable() = executable.empty() ? DefaultReaderExecutable() : executable;
        EarlyReader() = std::make_unique<ReaderProcess>(EarlyReaderExecutable());
    } catch (const std::exception &) {
        EarlyReader().reset();
    }
}

void SendAheadToEarlyReader(Provider provider, const std::vector<Entry> &entries,
                            const std::vector<std::string> &statements) noexcept {
    auto &early = EarlyReader();
    if (!early || !EarlyRequests().empty())
        return;
    try {
        std::deque<Bytes> requests{OpenFrame(provider, entries)};
        for (const std::string &sql : statements)
            requests.push_back(RunFrame(sql, {}));
        const auto deadline = Clock::now() + kSendAheadWait;
        for (const Bytes &request : requests)
            if (early->Send(request, deadline, {}) != ReaderProcess::Outcome::Done) {
                early.reset();
                return;
            }
        EarlyRequests() = std::move(requests);
    } catch (const std::exception &) {
        early.reset();
        EarlyRequests().clear();
    }
}

// What the caller hears of a statement that keeps it waiting: told true once (another program's lock, or
// simply a slow answer), ticked meanwhile, told false at its end.
struct ReaderBackend::Waiting {
    const WaitObserver &observer;
    const WaitTicker &ticker;
    Clock::time_point started = Clock::now();
    bool told = false;

    void Tell() {
        if (!told && observer)
            observer(true);
        told = true;
    }
    void Tick() {
        if (!told && Clock::now() - started >= kSlowAnswer)
            Tell();
        if (told && ticker)
            ticker();
    }
    ~Waiting() {
        if (told && observer)
            observer(false);
    }
};

ReaderBackend::ReaderBackend(Provider provider, const std::vector<Entry> &entries, ReaderOptions options)
    : openRequest_(OpenFrame(provider, entries)), options_(std::move(options)) {
    // The one the reader opens: the last, as the connection string's grammar has it.
    for (auto entry = entries.rbegin(); provider == Provider::Jet && entry != entries.rend(); ++entry)
        if (EqualsIgnoringAsciiCase(entry->key, "Data Source")) {
            filePath_ = entry->value;
            break;
        }
    if (options_.executable.empty())
        options_.executable = DefaultReaderExecutable();
    dialect_ = provider == Provider::PostgreSql ? Dialect::PostgreSql : Dialect::Sqlite;
    const auto deadline = Deadline();
    Waiting waiting{waitObserver_, waitTicker_};
    for (int replaced = 0; Start(deadline, waiting) == Step::Replaced; ++replaced) {
        if (replaced == kMostReplacements)
            throw EDatabaseError("Cannot open the database: the file was replaced each time it was opened");
    }
}

ReaderBackend::~ReaderBackend() = default;

Clock::time_point ReaderBackend::Deadline() const {
    const auto now = Clock::now();
    return options_.lastDeadline - now < options_.deadline ? options_.lastDeadline : now + options_.deadline;
}

int ReaderBackend::ReaderPid() const noexcept { return process_ ? int(process_->Pid()) : -1; }

void ReaderBackend::Lose(const std::string &how) {
    process_.reset();
    throw EDatabaseError("The database reader stopped before it answered: " + how +
                         "; the next attempt starts another");
}

// One answer, past the Waiting frames before it.
ReaderProcess::Outcome ReaderBackend::ReceiveAnswer(Bytes &answer, Clock::time_point deadline,
                                                    Waiting &waiting) {
    const auto tick = [&waiting] { waiting.Tick(); };
    for (;;) {
        const auto outcome = process_->Receive(answer, deadline, tick);
        if (outcome != ReaderProcess::Outcome::Done)
            return outcome;
        FrameReader frame(std::string_view(answer.data(), answer.size()));
        if (frame.Type() != MessageType::Waiting)
            return outcome;
        if (frame.Byte() == 1)
            waiting.Tell();
    }
}

void ReaderBackend::Exchange(const Bytes &request, Bytes &answer, Clock::time_point deadline,
                             Waiting &waiting) {
    auto outcome = process_->Send(request, deadline, [&waiting] { waiting.Tick(); });
    if (outcome == ReaderProcess::Outcome::Done &&
        (outcome = ReceiveAnswer(answer, deadline, waiting)) == ReaderProcess::Outcome::Done)
        return;
    Fail(outcome, deadline);
}

void ReaderBackend::Fail(ReaderProcess::Outcome outcome, Clock::time_point deadline) {
    ahead_.clear();
    earlyHeld_.reset();
    if (outcome == ReaderProcess::Outcome::TimedOut) {
        process_->Stop(/*busy=*/true);
        process_.reset();
        const std::string within = deadline == options_.lastDeadline ? "in the time its caller gives"
                                                                     : "within " + Seconds(options_.deadline);
        throw EDatabaseError("The database did not answer " + within +
                             "; it may be damaged or hostile, or the server is overloaded");
    }
    Lose(process_->Stop());
}

// Its answers still to come are nobody's: it is killed rather than waited for.
void ReaderBackend::EndEarlyReader() {
    ahead_.clear();
    earlyHeld_.reset();
    if (process_)
        process_->Stop(/*busy=*/true);
    process_.reset();
}

namespace {

// The body of the answer a reader gives when the file at the path is not the one it holds.
Bytes ReplacedAnswer() {
    const Bytes frame = ReplacedFrame();
    return Bytes(frame.begin() + 4, frame.end());
}

MessageType TypeOf(const Bytes &answer) {
    return FrameReader(std::string_view(answer.data(), answer.size())).Type();
}

} // namespace

// The early reader's answer to the open sent ahead, the first of them. False when there is none to take:
// one that failed or met a replaced file is dropped with the reader, so that the open made again is this
// open's own and fails, if it does, with its own words at its point.
bool ReaderBackend::TakeEarlyOpen(Bytes &answer, Clock::time_point deadline, Waiting &waiting) {
    ahead_.pop_front();
    const auto outcome = ReceiveAnswer(answer, deadline, waiting);
    if (outcome == ReaderProcess::Outcome::TimedOut)
        Fail(outcome, deadline);
    if (outcome == ReaderProcess::Outcome::Done && TypeOf(answer) == MessageType::Opened) {
        FrameReader frame(std::string_view(answer.data(), answer.size()));
        frame.Type();
        earlyHeld_ = ReadOpened(frame).file;
        if (filePath_.empty() || earlyHeld_)
            return true;
    }
    EndEarlyReader();
    answer.clear();
    return false;
}

// The answer to `request` when it was sent ahead, read in turn under the deadline of the request that asks;
// false, with the early reader ended, when it was not (the caller asks a fresh reader). Answers before it
// are of statements no longer asked: they are dropped when they come soon, and a reader still busy with
// one is ended rather than waited for. A file that is no longer the one the reader holds gives the
// reader's own answer for that, Replaced.
bool ReaderBackend::TakeAhead(const Bytes &request, Bytes &answer, Clock::time_point deadline,
                              Waiting &waiting) {
    const auto own = std::find(ahead_.begin(), ahead_.end(), request);
    if (!process_ || own == ahead_.end()) {
        EndEarlyReader();
        return false;
    }
    const auto skippedBy = std::min(deadline, Clock::now() + kSkippedAnswerWait);
    for (auto skipped = std::distance(ahead_.begin(), own); skipped > 0; --skipped) {
        ahead_.pop_front();
        if (ReceiveAnswer(answer, skippedBy, waiting) != ReaderProcess::Outcome::Done) {
            EndEarlyReader();
            return false;
        }
        if (TypeOf(answer) == MessageType::Replaced) {
            ahead_.clear();
            earlyHeld_.reset();
            return true;
        }
    }
    ahead_.pop_front();
    if (const auto outcome = ReceiveAnswer(answer, deadline, waiting);
        outcome != ReaderProcess::Outcome::Done)
        Fail(outcome, deadline);
    if (TypeOf(answer) == MessageType::Replaced) {
        ahead_.clear();
    } else if (earlyHeld_ && earlyHeld_->ReplacedAt(filePath_)) {
        EndEarlyReader();
        answer = ReplacedAnswer();
    }
    if (ahead_.empty())
        earlyHeld_.reset();
    return true;
}

namespace {

EDatabaseError FailureIn(FrameReader &frame) {
    const int code = int(frame.Word());
    const std::string message(frame.Text());
    frame.End();
    return EDatabaseError(message, code);
}

[[noreturn]] void ThrowFailure(FrameReader &frame) { throw FailureIn(frame); }

constexpr std::string_view kPasswordKey = "Jet OLEDB:Database Password";

// The open request again with the database password given.
Bytes WithPassword(const Bytes &openFrame, std::string_view password) {
    FrameReader frame(std::string_view(openFrame.data(), openFrame.size()).substr(4));
    frame.Type();
    OpenRequest request = ReadOpen(frame);
    bool set = false;
    for (Entry &entry : request.entries)
        if (EqualsIgnoringAsciiCase(entry.key, kPasswordKey)) {
            entry.value = password;
            set = true;
        }
    if (!set)
        request.entries.push_back({kPasswordKey, password});
    return OpenFrame(request.provider, request.entries);
}

} // namespace

ReaderBackend::Step ReaderBackend::Start(Clock::time_point deadline, Waiting &waiting) {
    process_.reset();
    ahead_.clear();
    earlyHeld_.reset();
    if (options_.hostEnvironment && EarlyReader() && EarlyReaderExecutable() == options_.executable) {
        // One with answers waiting reads as gone; whether it is shows when they are read. Its open must be
        // this one, byte for byte.
        if (EarlyRequests().empty() ? !EarlyReader()->Gone() : EarlyRequests().front() == openRequest_) {
            process_ = std::move(EarlyReader());
            ahead_ = std::move(EarlyRequests());
        }
    }
    // One busy with requests nobody will ask is not waited for.
    if (EarlyReader() && !EarlyRequests().empty())
        EarlyReader()->Stop(/*busy=*/true);
    EarlyReader().reset();
    EarlyRequests().clear();
    Bytes answer;
    if (ahead_.empty() || !TakeEarlyOpen(answer, deadline, waiting)) {
        if (!process_)
            process_ = std::make_unique<ReaderProcess>(options_.executable, options_.hostEnvironment);
        Exchange(openRequest_, answer, deadline, waiting);
    }
    FrameReader frame(std::string_view(answer.data(), answer.size()));
    try {
        switch (frame.Type()) {
        case MessageType::Opened:
            ReadOpened(frame);
            return Step::Answered;
        case MessageType::Replaced:
            process_.reset();
            replacedSinceRenewal_ = true;
            return Step::Replaced;
        case MessageType::Failed: {
            EDatabaseError failure = FailureIn(frame);
            if (!options_.renewal || !replacedSinceRenewal_) {
                if (renewalNote_.empty())
                    throw failure;
                throw EDatabaseError(std::string(failure.what()) + "\n\n" + renewalNote_, failure.Code());
            }
            return StartWithRenewedPassword(deadline, waiting, failure);
        }
        default:
            throw EDatabaseError("The database reader sent a damaged answer");
        }
    } catch (const EDatabaseError &) {
        // A reader that could not open serves nothing; the next statement starts again.
        process_.reset();
        throw;
    }
}

ReaderBackend::Step ReaderBackend::StartWithRenewedPassword(Clock::time_point deadline, Waiting &waiting,
                                                            const EDatabaseError &failure) {
    process_.reset();
    replacedSinceRenewal_ = false;
    renewalNote_.clear();
    Secret renewed;
    try {
        renewed = options_.renewal();
    } catch (const EDatabaseError &why) {
        renewalNote_ = why.what();
        throw EDatabaseError(std::string(failure.what()) + "\n\n" + renewalNote_, failure.Code());
    }
    Bytes request = WithPassword(openRequest_, renewed.View());
    if (request == openRequest_)
        throw failure;
    openRequest_ = std::move(request);
    return Start(deadline, waiting);
}

template <typename MakeRequest, typename ReadAnswer>
auto ReaderBackend::Ask(std::initializer_list<MessageType> answerTypes, const MakeRequest &makeRequest,
                        const ReadAnswer &readAnswer) {
    const auto deadline = Deadline();
    Waiting waiting{waitObserver_, waitTicker_};
    for (int replaced = 0;; ++replaced) {
        if (replaced > kMostReplacements)
            throw EDatabaseError("Cannot read the database: the file was replaced each time it was opened");
        Bytes answer;
        if (ahead_.empty() || !TakeAhead(makeRequest(false), answer, deadline, waiting)) {
            bool fresh = false;
            if (!process_ || process_->Gone()) {
                if (Start(deadline, waiting) == Step::Replaced)
                    continue;
                fresh = true;
            }
            Exchange(makeRequest(fresh), answer, deadline, waiting);
        }
        FrameReader frame(std::string_view(answer.data(), answer.size()));
        const MessageType type = frame.Type();
        if (std::find(answerTypes.begin(), answerTypes.end(), type) != answerTypes.end()) {
            try {
                return readAnswer(type, frame);
            } catch (const EDatabaseError &) {
                process_.reset();
                throw;
            }
        }
        switch (type) {
        case MessageType::Failed:
            ThrowFailure(frame);
        case MessageType::Replaced:
            process_.reset();
            // A server's reader says so when its connection is gone: no password of a file is at fault.
            replacedSinceRenewal_ = dialect_ != Dialect::PostgreSql;
            continue;
        default:
            process_.reset();
            throw EDatabaseError("The database reader sent a damaged answer");
        }
    }
}

HeldResult ReaderBackend::Run(std::string_view sql, std::span<const BoundParameter> parameters) {
    return Ask(
        {MessageType::Result, MessageType::SharedResult},
        [&](bool fresh) { return RunFrame(sql, parameters, fresh); },
        [&](MessageType type, FrameReader &frame) {
            if (type == MessageType::Result)
                return ReadResult(frame);
            const auto size = frame.Long();
            frame.End();
            return MapSharedResult(process_->TakeDescriptor(), size);
        });
}

bool ReaderBackend::VerifyStoredHash(std::string_view sql, std::span<const BoundParameter> parameters,
                                     const StoredHashCheck &check) {
    return Ask(
        {MessageType::Verified}, [&](bool fresh) { return VerifyFrame(sql, parameters, check, fresh); },
        [](MessageType, FrameReader &frame) {
            const auto matched = frame.Byte();
            frame.End();
            if (matched > 1)
                throw EDatabaseError("The database reader sent a damaged answer");
            return matched == 1;
        });
}

std::string ReaderBackend::Probe(std::string_view what) {
    const auto deadline = Deadline();
    Waiting waiting{waitObserver_, waitTicker_};
    if (!ahead_.empty())
        EndEarlyReader();
    if (!process_ || process_->Gone())
        Start(deadline, waiting);
    Bytes answer;
    Exchange(ProbeFrame(what), answer, deadline, waiting);
    FrameReader frame(std::string_view(answer.data(), answer.size()));
    if (frame.Type() == MessageType::Failed)
        ThrowFailure(frame);
    return std::string(frame.Text());
}

} // namespace data::reader
