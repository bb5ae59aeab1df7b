// The operator's tool and the hashed check: one check per yescrypt cost (the chosen one marked); `add` and
// `passwd` on a file of 10^6 users beside Debian's sqlite3 making the same change (after mkpasswd for a
// hashed file) and beside a bare copy of the file with its sync, which a whole replace costs where the file
// system cannot share blocks; `rekey` of one; and `import` of plain-text rows beside one sqlite3 transaction
// of the same inserts (.import: prepared once, bound per row). Each command runs in a fresh process on a
// file synced before it. DATA-FOLDER may lie on another file system (an XFS made with reflink=1 shows the
// replacement that shares blocks). Usage: users_bench [DATA-FOLDER] [--changes-only]
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/users_file.h"
#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "user_store/password_hash.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;

// Runs the tool with `input` on standard input and the database password in the environment; its time.
double TimeTool(const std::vector<std::string> &args, const std::string &input, const std::string &password) {
    const fs::path in = fs::temp_directory_path() / ("users-bench-input-" + std::to_string(::getpid()));
    std::ofstream(in) << input;
    std::fflush(stdout); // before the tool's own lines on stderr
    std::vector<std::string> command{USERS_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    const auto start = Clock::now();
    const int status = bench::Reap(
        bench::Spawn(command, {.input = in.string(), .setting = {"USERLOGIN_DB_PASSWORD=" + password}}));
    const double ms = bench::MillisecondsSince(start);
    fs::remove(in);
    if (status != 0) {
        std::fprintf(stderr, "userlogin-users %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return ms;
}

// A file of `users` users sharing one password, under hashed storage unless `plainText`.
void MakeUsersFile(const std::string &path, std::size_t users, const std::string &key,
                   bool plainText = false) {
    bench::MakeUsersFile(path, users, key, !plainText, "bench-password");
}

void WriteCsv(const std::string &path, std::size_t rows, std::size_t first) {
    std::ofstream csv(path, std::ios::binary | std::ios::trunc);
    csv << "name,password\r\n";
    for (std::size_t i = first; i < first + rows; ++i)
        csv << "csv" << i << ",\"pw " << i << "\"\r\n";
}

// Runs a command of the system (looked up on PATH), standard output discarded; its time.
double TimeCommand(const std::vector<std::string> &command) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const int status = bench::Reap(bench::Spawn(command, {.searchPath = true, .discardOutput = true}));
    const double ms = bench::MillisecondsSince(start);
    if (status != 0) {
        std::fprintf(stderr, "%s failed\n", command[0].c_str());
        std::exit(1);
    }
    return ms;
}

// A copy of `from` at `to`, synced: the file a timed run starts from has no writes pending. The copy's time.
double CopySynced(const std::string &from, const std::string &to) {
    return TimeCommand({"dd", "if=" + from, "of=" + to, "bs=1M", "conv=fsync", "status=none"});
}

void Ratio(const char *label, const std::vector<double> &ours, const std::vector<double> &beside,
           const char *note = "") {
    std::printf("  %-44s %7.0f ms  beside %7.0f ms  ratio %.2f%s\n", label, Median(ours), Median(beside),
                Median(ours) / Median(beside), note);
}

// Whether files in `folder` can share blocks (FICLONE), as the tool's new file then does with the old one.
bool SharesBlocks(const fs::path &folder) {
    const fs::path from = folder / "users-bench-clone-from", to = folder / "users-bench-clone-to";
    std::ofstream(from) << std::string(4096, 'x');
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool shared = in >= 0 && out >= 0 && ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    ::close(out);
    fs::remove(from);
    fs::remove(to);
    return shared;
}

const char *FileSystemOf(const fs::path &folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0)
        return "unknown";
    switch (info.f_type) {
    case EXT4_SUPER_MAGIC:
        return "ext4";
    case XFS_SUPER_MAGIC:
        return "xfs";
    case BTRFS_SUPER_MAGIC:
        return "btrfs";
    case TMPFS_MAGIC:
        return "tmpfs";
    case OVERLAYFS_SUPER_MAGIC:
        return "overlay";
    default:
        return "another";
    }
}

void ChangesAtAMillion(const fs::path &data);
void TheRest(const fs::path &data);

} // namespace

int main(int argc, char **argv) {
    const fs::path data = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    fs::create_directories(data);
    const bool changesOnly = argc > 2 && std::string(argv[2]) == "--changes-only";
    if (!changesOnly)
        TheRest(data);
    ChangesAtAMillion(data);
}

namespace {

void TheRest(const fs::path &data) {
    std::printf("One hashed check (crypt_rn), median of 5, per yescrypt cost; new hashes use %lu\n",
                user_store::kYescryptCost);
    for (unsigned long cost = 3; cost <= 7; ++cost) {
        const std::string hash = user_store::HashPassword("correct horse", cost);
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            if (!user_store::VerifyPassword("correct horse", hash))
                std::exit(1);
            times.push_back(bench::MillisecondsSince(start));
        }
        std::printf("  cost %lu: %7.1f ms%s\n", cost, Median(times),
                    cost == user_store::kYescryptCost ? "   <- chosen" : "");
    }

    // The check verifies in the database reader: the typed password goes there with the statement and only
    // the answer comes back. Beside it, the same hash verified in place, which is what the check costs
    // at least.
    {
        const std::string path = (data / "users-100-hashed.mdb");
        MakeUsersFile(path, 100, "");
        const std::string hash = user_store::HashPassword("bench-password");
        TADOConnection connection;
        TADOQuery query;
        user_store::UserStore store(connection, query);
        store.Open(user_store::UserDatabaseFileConnectionString("", path));
        std::vector<double> checks, alone;
        for (int i = 0; i < 9; ++i) {
            auto start = Clock::now();
            if (store.Check("user0000050", "bench-password") != user_store::CheckOutcome::Matched)
                std::exit(1);
            checks.push_back(bench::MillisecondsSince(start));
            start = Clock::now();
            if (!user_store::VerifyPassword("bench-password", hash))
                std::exit(1);
            alone.push_back(bench::MillisecondsSince(start));
        }
        std::printf(
            "\nOne hashed check through the user store, verified in the reader (cost %lu), median of 9:"
            " %.1f ms; crypt_rn alone in this process: %.1f ms\n",
            user_store::kYescryptCost, Median(checks), Median(alone));
        fs::remove(path);
    }

    std::printf(
        "\nrekey of a plain file of 10^6 users to generation 4 (the engine's copy into pages with room\n"
        "for the cipher: backup, VACUUM in memory, encrypt, write, sync)\n");
    {
        const std::string path = (data / "users-1m-rekey.mdb");
        const std::string keyFile = (data / "users-rekey-key");
        std::ofstream(keyFile) << "bench\n";
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            MakeUsersFile(path, 1'000'000, "");
            times.push_back(TimeTool({"rekey", path, "--new-password-file", keyFile}, "", ""));
        }
        std::printf("  %-22s %8.0f ms (median of 3), file %.1f MB\n", "plain to generation 4:", Median(times),
                    double(fs::file_size(path)) / 1e6);
        fs::remove(path);
        fs::remove(keyFile);
    }

    const std::string csv = (data / "users-import.csv");
    std::printf("\nimport of plain-text rows from CSV into a plain file, median of 3, beside one sqlite3\n"
                "transaction of the same inserts (.import --csv: one statement, bound per row)\n");
    for (const std::size_t rows : {std::size_t{100'000}, std::size_t{1'000'000}}) {
        WriteCsv(csv, rows, 0);
        const std::string path = data / "users-import-plain.mdb";
        const std::string peer = data / "users-import-sqlite3.mdb";
        std::vector<double> ours, theirs;
        for (int i = 0; i < 3; ++i) {
            fs::remove(path);
            fs::remove(peer);
            TimeTool({"create", "--quiet", "--plain-passwords", "--format", "sqlite", path}, "", "");
            CopySynced(path, peer);
            ours.push_back(TimeTool({"import", "--quiet", path, csv}, "", ""));
            theirs.push_back(TimeCommand(
                {"sqlite3", peer, "-cmd", "begin", ".import --csv --skip 1 " + csv + " userinfo", "commit"}));
        }
        Ratio(rows == 100'000 ? "10^5 rows:" : "10^6 rows:", ours, theirs);
        fs::remove(path);
        fs::remove(peer);
    }

    std::printf("\nimport from CSV into an encrypted file (generation 4)\n");
    struct Run {
        const char *label;
        std::size_t rows;
        bool plainPasswords;
    };
    // The last: as many records as an import takes.
    for (const Run &run : {Run{"10^5 rows, plain-text storage:", 100'000, true},
                           Run{"10^3 rows, hashed storage:", 1'000, false},
                           Run{"2 x 10^6 rows, plain-text storage:", 2'000'000, true}}) {
        const std::string path = (data / "users-import.mdb");
        fs::remove(path);
        std::vector<std::string> create{"create"};
        if (run.plainPasswords)
            create.push_back("--plain-passwords");
        create.push_back(path);
        TimeTool(create, "", "bench");
        WriteCsv(csv, run.rows, 0);
        const double ms = TimeTool({"import", path, csv}, "", "bench");
        std::printf("  %-32s %8.0f ms (%.0f rows/s)\n", run.label, ms, double(run.rows) / ms * 1000);
        fs::remove(path);
    }
    fs::remove(csv);
    std::printf(
        "  hashed storage takes one hash per row on every core: 10^5 rows take about 10^5 x the check\n"
        "  time above / the cores\n");
}

void ChangesAtAMillion(const fs::path &data) {
    const bool shared = SharesBlocks(data);
    std::printf(
        "\nadd and passwd on a file of 10^6 users, median of 5 (the whole process: read, check, change,\n"
        "the new file begun as a copy of the old one meanwhile, the blocks that differ written, sync,\n"
        "rename), beside sqlite3 making the same change in place and beside dd copying the file with\n"
        "conv=fsync (what a whole replace costs where blocks cannot be shared).\nOn %s, %s\n",
        FileSystemOf(data),
        shared
            ? "which shares blocks: the tool's new file is a clone of the old one"
            : "which shares no blocks: the kernel copies the old file and syncs it while the tool checks it");
    const char *note = shared ? "  [cloned]" : "";
    {
        const std::string cost = std::to_string(user_store::kYescryptCost);
        struct Kind {
            const char *label;
            bool plainText;
        };
        for (const Kind kind : {Kind{"plain-text passwords", true}, Kind{"hashed (yescrypt)", false}}) {
            const std::string path = data / "users-1m-change.mdb";
            const std::string base = data / "users-1m-base.mdb";
            const std::string peer = data / "users-1m-sqlite3.mdb";
            MakeUsersFile(base, 1'000'000, "", kind.plainText);
            std::vector<double> add, passwd, sqliteAdd, sqlitePasswd, copy;
            for (int i = 0; i < 5; ++i) {
                const std::string name = "new" + std::to_string(i);
                CopySynced(base, path);
                add.push_back(TimeTool({"add", "--quiet", path, name}, "pw\n", ""));
                passwd.push_back(TimeTool({"passwd", "--quiet", path, "user0000042"}, "pw2\n", ""));
                // The same change by sqlite3, with mkpasswd making the hash first under hashed storage.
                const std::string value =
                    kind.plainText ? "'pw'" : "'$(mkpasswd -m yescrypt -R " + cost + " pw)'";
                CopySynced(base, peer);
                sqliteAdd.push_back(TimeCommand(
                    {"sh", "-c",
                     "sqlite3 " + peer + " \"insert into userinfo values('" + name + "', " + value + ")\""}));
                sqlitePasswd.push_back(TimeCommand({"sh", "-c",
                                                    "sqlite3 " + peer + " \"update userinfo set password = " +
                                                        value + " where name = 'user0000042'\""}));
                copy.push_back(CopySynced(base, peer));
            }
            std::printf(" %s, file %.1f MB:\n", kind.label, double(fs::file_size(base)) / 1e6);
            Ratio("add, beside sqlite3 insert:", add, sqliteAdd, note);
            Ratio("passwd, beside sqlite3 update:", passwd, sqlitePasswd, note);
            Ratio("add, beside the whole copy with its sync:", add, copy, note);
            for (const std::string &file : {path, base, peer})
                fs::remove(file);
        }
        const std::string path = data / "users-1m-v4.mdb";
        MakeUsersFile(path, 1'000'000, "bench");
        std::vector<double> times;
        for (int i = 0; i < 3; ++i)
            times.push_back(TimeTool({"add", path, "new" + std::to_string(i)}, "pw\n", "bench"));
        std::printf(" SQLCipher generation 4, hashed: add %8.0f ms (median of 3), file %.1f MB\n",
                    Median(times), double(fs::file_size(path)) / 1e6);
        fs::remove(path);
    }
}

} // namespace
