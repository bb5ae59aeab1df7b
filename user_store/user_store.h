#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "user_store/name_list.h"
#include "user_store/password_storage.h"

class TADOConnection;
class TADOQuery;

namespace user_store {

enum class CheckOutcome { Matched, NotMatched };

// Reads the deployment's setting now and, for a database file, has the program's early reader (see
// data/reader/reader_backend.h) open it and run the start's statements while the program starts; the
// first OpenDeployed takes the setting as read here (its failure included) and those answers. A server is
// left to the window's own open: a renewed password must not be asked for before the window exists.
void PrefetchDeployed() noexcept;
// The start's statements over the file `connectionString` names, sent ahead to the early reader (which
// data::reader::StartReaderEarly started): what PrefetchDeployed does for the deployment's file.
void SendStartAhead(const std::string &connectionString) noexcept;

struct Statements;

// The user database as every caller drives it: one connection and one query serving each statement in
// turn, both borrowed (the window owns them as its components; they must outlive the store). It reads the
// password storage itself, so a check is always the one the file asks for.
class UserStore {
public:
    UserStore(TADOConnection &connection, TADOQuery &query);

    // "test.mdb" beside the running executable with the database password setting, or the server that
    // "userlogin.connection" there names. Connects, attaches the query and reads the password storage.
    // Throws EDatabaseError; the failure is kept, and told again by every later check.
    void OpenDeployed();
    // The same over the database `connectionString` names: for the tools, tests and benchmarks.
    void Open(const std::string &connectionString);

    bool IsOpen() const noexcept;
    PasswordStorage Storage() const noexcept { return storage_; }

    // A deployment on a server whose open failed is connected again: a workstation may start before its
    // server is reachable. True when it is open now, and the caller lists the names again. A file keeps its
    // one attempt at start: false, as when already open. Throws what opening throws.
    bool ConnectLateServer();

    // The name list, taken over whole; the query ends closed. Throws EDatabaseError.
    NameList TakeNames();
    // The name list opened and walked row by row; each name handed to `take` in the order received, NULL as
    // empty text. Throws EDatabaseError, at once; the names already handed over stay with the caller.
    void WalkNames(const std::function<void(std::string_view name)> &take);

    // Both texts are bound as parameters, as given (the caller trims). Throws EDatabaseError: a failure is
    // never answered NotMatched.
    CheckOutcome Check(std::string_view name, std::string_view password);

    // Whether a row of userinfo has this name, compared as the check compares names. Throws EDatabaseError.
    bool IsListed(std::string_view name);

private:
    void Connect();
    void RequireOpen() const;
    void ReadPasswordStorage();
    CheckOutcome CheckPlain(std::string_view name, std::string_view password);
    CheckOutcome CheckHashed(std::string_view name, std::string_view password);

    TADOConnection &connection_;
    TADOQuery &query_;
    const Statements *statements_ = nullptr;
    PasswordStorage storage_ = PasswordStorage::Unknown;
    // Why the start's open failed, told again by each check; empty while none failed.
    std::optional<std::string> openFailure_;
    bool onServer_ = false;
};

} // namespace user_store
