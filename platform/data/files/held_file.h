#pragma once

#include <optional>
#include <string>

#include "data/files/regular_file.h"

namespace data::files {

// A process that reads one database file only (the database reader) holds it from its start: from then on
// every open and stamp of that path here (RegularFile, StampOf) and through OpenHeld is the held file,
// whatever file the path names later (a path that names none fails as it would), so that the file whose keys
// are derived is the file whose pages are read. Whether the path still names it is the holder's question.
// `realPath` has its links resolved; `fd` is open for reading and is kept.
void HoldFile(const std::string &realPath, int fd);

// A new descriptor (close-on-exec, never 0 to 2) of the held file when `path` names its real path; -1
// when it does not or nothing is held.
int OpenHeld(const char *path);

// The held file's stamp when `path` names it.
std::optional<FileStamp> HeldStamp(const std::string &path);

} // namespace data::files
