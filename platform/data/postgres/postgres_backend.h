#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/postgres/setting.h"
#include "data/query_backend.h"
#include "data/secret.h"

struct pg_conn;

namespace postgres {

// Without "connect_timeout", a connection attempt gives up after this long; an answer that does not come
// within the connect timeout fails too, so a lost server never freezes the caller for longer.
inline constexpr int kDefaultConnectTimeoutSeconds = 5;
// What one statement's held result may take, as for a database file.
inline constexpr std::size_t kMaxResultBytes = std::size_t(512) << 20;

// A PostgreSQL server through libpq. The settings are libpq connection keywords (matched without regard to
// ASCII letter case) and go to PQconnectdbParams as they are; client_encoding is always UTF8. Each
// statement runs with its ":name" parameters bound as $1, $2 through PQexecParams, its rows streamed one by
// one into the held result. A statement that finds the connection lost connects once more and runs again;
// when that fails too, the failure carries libpq's message and the next statement tries again.
class PostgresBackend : public data::Backend {
public:
    // Throws EDatabaseError: a key that is no libpq keyword, a value holding a NUL, or libpq's message when
    // the server cannot be reached or refuses the login. No message holds the password.
    explicit PostgresBackend(const std::vector<Setting> &settings);
    ~PostgresBackend() override;
    PostgresBackend(const PostgresBackend &) = delete;
    PostgresBackend &operator=(const PostgresBackend &) = delete;

    data::Dialect SqlDialect() const noexcept override { return data::Dialect::PostgreSql; }
    data::HeldResult Run(std::string_view sql, std::span<const data::BoundParameter> parameters) override;
    void ConnectNoMore() override { connectNoMore_ = true; }

private:
    struct Statement;
    void Connect();
    void Drop() noexcept;
    void GiveUp() noexcept;
    bool AwaitResult(std::chrono::steady_clock::time_point deadline);
    data::HeldResult Execute(const Statement &statement, std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void Fail(const char *message, std::span<const std::string_view> values,
                           bool connectionLost);
    std::string Scrubbed(std::string_view message, std::span<const std::string_view> values) const;

    std::vector<std::string> keys_;
    std::vector<std::string> values_; // wiped when freed: one may be a password
    data::Secret password_;
    data::Secret keyPassword_; // sslpassword
    int answerTimeoutMs_ = kDefaultConnectTimeoutSeconds * 1000;
    pg_conn *conn_ = nullptr;
    bool connectNoMore_ = false;
};

} // namespace postgres
