#pragma once

#include <string>

namespace sqlite {

class Database;

// The first fault of an in-memory database's pages, or empty when there is none: every page of every
// b-tree and overflow chain as the engine decodes it (its dbstat walk), every page of the freelist, each
// reached once, none past the end and none left over, and the freelist as long as its header says.
//
// It costs one pass over the pages, where `pragma quick_check` also orders and bounds every cell against
// the others (about three times the work; at a million users most of a change). What it leaves to the
// engine's own reads: the order of keys, and the contents of the records.
// Throws EDatabaseError when the database is not held in memory (sqlite3_deserialize) or the walk fails
// for a reason other than damage.
std::string PageCensusFault(Database &db);

} // namespace sqlite
