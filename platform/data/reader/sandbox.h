#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the database reader gives up before it reads a byte of a database, and what it keeps.
namespace reader_sandbox {

// No new privileges, no capability but reading past permissions (a reader started by root keeps its user
// id; see GiveUpReading), no core file and no dumping, and limits on processor time, address space, file size
// (none written) and open descriptors. Throws std::system_error.
void LimitProcess();

struct Policy {
    // The reader reads only these (files, or folders and what is beneath them); paths that are not there
    // are left out.
    std::vector<std::string> readable;
    // Files held open (O_PATH) by the caller: what they are now, whatever their paths later name.
    std::vector<int> readableFiles;
    // A server's reader may open sockets and connect, over TCP only to these ports where the kernel can
    // tell (Landlock ABI 4).
    bool network = false;
    std::vector<std::uint16_t> ports;
    // The memory file the reader hands a large result over in (made before the limits, see
    // shared_result.h): the one descriptor it may cut to size; -1: none.
    int resultFile = -1;
};

// Landlock (what the running kernel's ABI level offers, none before 5.13) and a seccomp filter: no
// program runs, no process is traced or signalled but itself, no file is opened for writing, made,
// removed or renamed, no socket is made unless `policy.network`. Returns what held, one word each
// ("landlock-abi-N", "seccomp"), for the tests; throws std::system_error when the filter cannot be set.
std::string Restrict(const Policy &policy);

// For a reader that has all it reads from open (a server's connection): where the kernel has Landlock a
// layer lets it read no file at all, and the capability kept for reading goes from every set but the
// bounding one. With `searchFolders` and that layer in place it stays, reading nothing then but letting
// the reader walk folders of other users: a cancel request reaches a server's socket by its path again.
// Returns "reads-sealed" when the layer holds, else nothing; throws std::system_error.
std::string GiveUpReading(bool searchFolders);

} // namespace reader_sandbox
