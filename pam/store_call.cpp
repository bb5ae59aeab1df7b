#include "pam/store_call.h"

#include <charconv>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "data/ado/connection_string.h"
#include "data/database_error.h"
#include "data/secret.h"
#include "user_store/connection_file.h"
#include "user_store/trim.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"

namespace pam_userlogin {
namespace {

// The longest name the window's name box takes (Qt's 32767 UTF-16 units, at most 3 bytes each in UTF-8). A
// host passes on whatever a client sent; a longer name is no user of the store's, and asking for it would
// cross the engine's bound on one value (1 MiB), which reads as a store that cannot be read.
constexpr std::size_t kLongestName = 32767 * 3;

// libpq waits at least this long for a connection, whatever connect_timeout says.
constexpr long kLibpqShortestConnectTimeout = 2;

struct WipedText {
    std::string text;
    ~WipedText() { data::Wipe(text.data(), text.size()); }
};

// libpq's connect_timeout of the connection string, in whole seconds; none when absent, zero or no number.
std::optional<std::chrono::seconds> ConnectTimeout(std::string_view connectionString) {
    std::vector<connection_string::Entry> entries = connection_string::Parse(connectionString);
    std::optional<std::string> value = connection_string::Find(entries, "connect_timeout");
    for (auto &entry : entries)
        data::Wipe(entry.value.data(), entry.value.size());
    long seconds = 0;
    if (!value || std::from_chars(value->data(), value->data() + value->size(), seconds).ec != std::errc() ||
        seconds <= 0)
        return std::nullopt;
    return std::chrono::seconds(std::max(seconds, kLibpqShortestConnectTimeout));
}

// The store of `options`, opened; what it holds of secrets is wiped as it goes.
class CallStore {
public:
    CallStore(const ModuleOptions &options, const std::string &reader) {
        const auto started = data::reader::Clock::now();
        data::Secret databasePassword;
        if (!options.databasePasswordFile.empty())
            databasePassword =
                user_store::ReadPasswordFile(options.databasePasswordFile, "database password file",
                                             user_store::SecretFileRules::OwnerOnly);
        WipedText connectionString;
        std::chrono::milliseconds longest = kLongestCall;
        if (!options.database.empty()) {
            connectionString.text =
                user_store::UserDatabaseFileConnectionString(databasePassword.View(), options.database);
        } else {
            const data::Secret named = user_store::NamedConnectionString(
                options.connection, [&] { return data::Secret(databasePassword.View()); });
            connectionString.text = std::string(named.View());
            if (const auto timeout = ConnectTimeout(connectionString.text); timeout && *timeout < longest)
                longest = *timeout;
        }
        connection_.SetReaderExecutable(reader);
        connection_.SetReaderGetsEnvironment(false);
        connection_.SetCommandTimeout(longest);
        connection_.SetLastDeadline(started + longest);
        store_.Open(connectionString.text);
    }

    user_store::UserStore &Store() noexcept { return store_; }

private:
    TADOConnection connection_;
    TADOQuery query_;
    user_store::UserStore store_{connection_, query_};
};

StoreAnswer Call(const ModuleOptions &options, const std::string &reader,
                 const std::function<bool(user_store::UserStore &)> &ask) noexcept {
    try {
        try {
            CallStore store(options, reader);
            return {ask(store.Store()) ? Answer::Yes : Answer::No, {}};
        } catch (const std::exception &error) {
            // EDatabaseError above all; no other failure may count as a match either.
            return {Answer::Unavailable, error.what()};
        }
    } catch (...) {
        return {};
    }
}

} // namespace

StoreAnswer CheckPair(const ModuleOptions &options, const std::string &reader, std::string_view name,
                      std::string_view password) noexcept {
    if (user_store::Trim(name).size() > kLongestName)
        return {Answer::No, {}};
    return Call(options, reader, [&](user_store::UserStore &store) {
        return store.Check(user_store::Trim(name), user_store::Trim(password)) ==
               user_store::CheckOutcome::Matched;
    });
}

StoreAnswer CheckListed(const ModuleOptions &options, const std::string &reader,
                        std::string_view name) noexcept {
    if (user_store::Trim(name).size() > kLongestName)
        return {Answer::No, {}};
    return Call(options, reader,
                [&](user_store::UserStore &store) { return store.IsListed(user_store::Trim(name)); });
}

} // namespace pam_userlogin
