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
// The trees are walked apart on a few threads, each but the caller's on a connection of its own over the
// same bytes (read only, hardened, without the caller's hooks: a caller that bounds the time of a walk
// bounds the whole call); the pages are counted in the order of one walk, so the first fault is the same.
// Throws EDatabaseError when the database is not held in memory (sqlite3_deserialize) or the walk fails
// for a reason other than damage.
std::string PageCensusFault(Database &db);

} // namespace sqlite
