#pragma once

#include <string>

#include "data/query_backend.h"
#include "data/secret.h"
#include "data/sqlite/held_statement.h"
#include "data/sqlite/sqlite_handle.h"

namespace jet {
class IndexesAhead;
}

// An Access-format file, read whole into a private in-memory engine connection whose virtual tables hold
// its user tables; the statements run there under the same bounds as over any file.
class AccessBackend : public data::Backend {
public:
    // Throws EDatabaseError (see AttachAccessDatabase).
    AccessBackend(const std::string &path, const data::Secret &password);

    data::HeldResult Run(std::string_view sql, std::span<const data::BoundParameter> parameters) override;
    bool DoIdleWork() override;

private:
    sqlite::Database db_;
    jet::IndexesAhead *indexes_ = nullptr;   // the connection's
    sqlite::HeldStatements statements_{db_}; // before the connection closes
};
