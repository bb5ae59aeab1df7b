/*
 * Opens a private in-memory engine connection, hardens it and attaches the Access file's tables to
 * it. Statements then run through the held statements, and idle time builds the file's indexes one
 * piece per call.
 */
#include "data/access/access_backend.h"

#include "data/access/access_database.h"
#include "data/access/virtual_tables.h"
#include "data/sqlite/hardening.h"
#include "data/sqlite/held_statement.h"

AccessBackend::AccessBackend(const std::string &path, const data::Secret &password)
    : db_(sqlite::Database::OpenInMemory()) {
    sqlite::Harden(db_);
    // The index builder belongs to db_, so this pointer stays valid for as long as the backend.
    indexes_ = &AttachAccessDatabase(db_, path, password.View());
}

bool AccessBackend::DoIdleWork() { return indexes_->BuildPiece(); }

data::HeldResult AccessBackend::Run(std::string_view sql, std::span<const data::BoundParameter> parameters) {
    return statements_.Run(sql, parameters, {}, waitObserver_);
}
