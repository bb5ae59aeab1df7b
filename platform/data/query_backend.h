#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/secret.h"

// What the query component needs of a database engine: one statement run to its end, its whole result
// held. Each engine (a database file of any format, a server) implements it.
namespace data {

struct BoundParameter {
    std::string_view name; // without its leading ':'
    std::string_view value;
};

// A finished statement's rows, row-major: one text buffer with an end offset per cell, and a null flag
// per cell; or the same in memory the result does not own (`shared`, see data/reader/shared_result.h).
struct HeldResult {
    std::vector<std::string> columns;
    std::string cellText;
    std::vector<std::size_t> cellEnds;
    std::vector<bool> cellNull;
    std::size_t rowCount = 0;

    // Cells laid out elsewhere, read-only, checked when they were taken: a 4-byte little-endian end offset
    // into `text` a cell, a byte a cell (non-zero: NULL). `keep` holds that memory; empty `ends`: unused.
    struct Shared {
        std::shared_ptr<const void> keep;
        const unsigned char *ends = nullptr;
        const unsigned char *nulls = nullptr;
        std::string_view text;

        static std::uint32_t End(const unsigned char *ends, std::size_t cell) noexcept {
            const unsigned char *at = ends + 4 * cell;
            return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                   std::uint32_t(at[3]) << 24;
        }
    } shared;

    // `cell` < rowCount * columns.size().
    std::string_view Cell(std::size_t cell) const noexcept {
        if (shared.ends) {
            const std::size_t begin = cell == 0 ? 0 : Shared::End(shared.ends, cell - 1);
            return shared.text.substr(begin, Shared::End(shared.ends, cell) - begin);
        }
        const std::size_t begin = cell == 0 ? 0 : cellEnds[cell - 1];
        return std::string_view(cellText).substr(begin, cellEnds[cell] - begin);
    }
    bool IsNull(std::size_t cell) const noexcept {
        return shared.ends ? shared.nulls[cell] != 0 : cellNull[cell];
    }
};

// Takes a statement's rows as the engine steps them, so that a result bound elsewhere is laid out there at
// once rather than held whole first. Any of its calls may throw EDatabaseError, which ends the statement.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    // Once, before the first cell.
    virtual void Columns(std::vector<std::string> names) = 0;
    // Each row's cells in order, then RowEnd().
    virtual void Cell(std::string_view text, bool null) = 0;
    virtual void RowEnd() = 0;
};

// The sink that holds the rows (what Backend::Run returns).
class HeldResultSink final : public ResultSink {
public:
    void Columns(std::vector<std::string> names) override { result.columns = std::move(names); }
    void Cell(std::string_view text, bool null) override {
        result.cellText += text;
        result.cellEnds.push_back(result.cellText.size());
        result.cellNull.push_back(null);
    }
    void RowEnd() override { ++result.rowCount; }
    HeldResult result;
};

// The SQL the engine speaks: the statements of the layer above differ where the dialects do.
enum class Dialect { Sqlite, PostgreSql };

// The database password asked for again when a replaced or changed file no longer opens with the one
// held. Throws EDatabaseError when it cannot be had; its message is added to the failure's.
using PasswordRenewal = std::function<Secret()>;

// Told true when a statement starts waiting (for another program's lock, or for an answer that is slow to
// come), false when it stops: once each per statement.
using WaitObserver = std::function<void(bool waiting)>;
// Called every few tens of milliseconds while a statement waits, once the observer has been told true, so
// that a window can keep painting. It runs in the middle of the statement: it must start no statement and
// close no connection (a window processes no user input in it).
using WaitTicker = std::function<void()>;

// The code of a statement's failure in an engine told to connect no more (Backend::ConnectNoMore) whose
// server connection is gone; the statement read nothing and may be run again over a new connection.
inline constexpr int kConnectionGoneCode = -2;

class Backend {
public:
    virtual ~Backend() = default;
    virtual void SetWaitObserver(WaitObserver observer) { waitObserver_ = std::move(observer); }
    void SetWaitTicker(WaitTicker ticker) { waitTicker_ = std::move(ticker); }
    virtual data::Dialect SqlDialect() const noexcept { return Dialect::Sqlite; }
    // A server's engine connects no more after this: a statement that finds its connection lost or dropped
    // fails with kConnectionGoneCode rather than connecting again, which a process that has given up what
    // connecting needs could not do.
    virtual void ConnectNoMore() {}
    // A short piece (a tenth of a millisecond or so) of work a later statement would otherwise do, such as
    // an index its equality will use; true while more is left. For a caller with nothing else to do.
    virtual bool DoIdleWork() { return false; }

    // Runs `sql` with its named parameters bound to `parameters` (every one must have a value) and returns
    // every row; nothing of the engine's statement (no lock, no snapshot) outlives the call. Throws
    // EDatabaseError with the engine's message, never with a bound value in it.
    virtual HeldResult Run(std::string_view sql, std::span<const BoundParameter> parameters) = 0;
    // Run, each row given to `sink` as it comes; an engine that holds its rows first gives them then.
    virtual void RunInto(std::string_view sql, std::span<const BoundParameter> parameters, ResultSink &sink) {
        struct Wiped {
            HeldResult result;
            // A checked row holds its stored password.
            ~Wiped() { Wipe(result.cellText.data(), result.cellText.size()); }
        } held{Run(sql, parameters)};
        const HeldResult &result = held.result;
        sink.Columns(result.columns);
        const std::size_t columns = result.columns.size();
        for (std::size_t cell = 0; cell < result.rowCount * columns; ++cell) {
            sink.Cell(result.Cell(cell), result.IsNull(cell));
            if (cell % columns == columns - 1)
                sink.RowEnd();
        }
    }

protected:
    WaitObserver waitObserver_;
    WaitTicker waitTicker_;
};

} // namespace data
