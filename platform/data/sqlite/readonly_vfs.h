#pragma once

// The files beside a database (its rollback journal, write-ahead log and log index) belong to the
// programs that write it. A reader opened through this VFS never creates, writes or deletes one, and never
// follows one that is a symbolic link or anything but a regular file. Registered once, not as the default.
namespace sqlite {

const char *ReadOnlyVfsName();

} // namespace sqlite
