#pragma once

namespace sqlite {

class Database;

// A new private in-memory database whose page size a VACUUM can still change: the engine keeps the page
// size of its own in-memory databases, even through a VACUUM. It never opens a file of any kind (journal,
// temporary file), and its journal is kept in memory. Throws EDatabaseError.
Database OpenRelayableMemory();

} // namespace sqlite
