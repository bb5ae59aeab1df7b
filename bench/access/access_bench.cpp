// Open + name list + one check on a 50,000-user Access-format file, side by side with the system's
// mdb-export printing the same table; then the checks after the first. Then on a file of 10^6 users made
// from it (its data pages copied 20 times, each copy's names renamed): the start (open + name list), the
// first check as the window makes it (while the user types, the reader builds the index on name) and at
// once, later checks, and one check in a fresh reader as the PAM module makes it, each beside the goal and
// this bench's figures before the index was built ahead. Prints its figures; no target is checked here.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "user_store/name_list.h"
#include "user_store/user_database.h"
#include "user_store/user_store.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Milliseconds;

struct Run {
    double open = 0, names = 0, check = 0, total = 0, laterCheck = 0;
};

struct Sample {
    std::size_t users;
    std::string lastName, lastPassword; // the last row's, checked first
    // The name and password of row i.
    std::string (*name)(std::size_t i);
    std::string (*password)(std::size_t i);
};

std::string Numbered(const char *format, std::size_t i) {
    char text[32];
    std::snprintf(text, sizeof text, format, i);
    return text;
}

// bench-50k.mdb: user000000 / pw000000 ...
const Sample kFile50k = {50'000, "user049999", "pw049999",
                         [](std::size_t i) { return Numbered("user%06zu", i); },
                         [](std::size_t i) { return Numbered("pw%06zu", i % 50'000); }};
// The file of a million users below: copy k of the rows names them u<k>, u001049999 ... u019049999.
const Sample kFile1m = {1'000'000, "u019049999", "pw049999",
                        [](std::size_t i) {
                            return i < 50'000
                                       ? Numbered("user%06zu", i)
                                       : Numbered("u%03zu", i / 50'000) + Numbered("%06zu", i % 50'000);
                        },
                        [](std::size_t i) { return Numbered("pw%06zu", i % 50'000); }};

constexpr std::size_t kPage = 4096;    // Jet 4
constexpr std::uint32_t kUserInfo = 4; // the page of userinfo's definition in bench-50k.mdb
constexpr std::size_t kMapAt = 0x37;   // where the definition names its usage map

std::uint32_t Get32(const std::string &bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
    return value;
}
unsigned Get16(const std::string &bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// bench-50k.mdb with userinfo's data pages 20 times over, copy k's names renamed from "user" to "u<k>" (the
// same length, so every row keeps its layout), found through a usage map of pages (type 1) that replaces the
// table's own map in place.
std::string MillionUsersFile(const std::string &folder) {
    std::ifstream in(ACCESS_BENCH_FILE, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::size_t> dataPages;
    for (std::size_t p = 1; p < bytes.size() / kPage; ++p)
        if (bytes[p * kPage] == 1 && Get32(bytes, p * kPage + 4) == kUserInfo)
            dataPages.push_back(p);
    const std::vector<std::size_t> originalPages = dataPages;
    for (unsigned copy = 1; copy < 20; ++copy)
        for (const std::size_t p : originalPages) {
            std::string page = bytes.substr(p * kPage, kPage);
            const std::string prefix = Numbered("u%03zu", copy);
            // Each name is compressed text: FF FE, then its letters.
            for (std::size_t at = page.find("\xFF\xFEuser"); at != std::string::npos;
                 at = page.find("\xFF\xFEuser", at + 6))
                page.replace(at + 2, 4, prefix);
            dataPages.push_back(bytes.size() / kPage);
            bytes += page;
        }
    std::string bitmap(kPage, '\0');
    bitmap[0] = 5;
    bitmap[1] = 1;
    for (const std::size_t p : dataPages)
        bitmap[4 + p / 8] = static_cast<char>(bitmap[4 + p / 8] | 1 << (p % 8));
    const auto bitmapPage = static_cast<std::uint32_t>(bytes.size() / kPage);
    bytes += bitmap;
    // The map is the row page << 8 | row; a row ends where the one before it starts.
    const std::uint32_t mapRow = Get32(bytes, kUserInfo * kPage + kMapAt);
    const std::size_t mapPage = (mapRow >> 8) * kPage;
    const unsigned row = mapRow & 0xFF;
    const std::size_t start = Get16(bytes, mapPage + 0x0E + 2 * row) & 0x1FFF;
    const std::size_t end = row == 0 ? kPage : Get16(bytes, mapPage + 0x0E + 2 * (row - 1)) & 0x1FFF;
    std::string map(end - start, '\0');
    map[0] = 1;
    for (int i = 0; i < 4; ++i)
        map[1 + std::size_t(i)] = static_cast<char>(bitmapPage >> (8 * i));
    bytes.replace(mapPage + start, map.size(), map);
    const std::string path = (std::filesystem::path(folder) / "access-1m.mdb").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// What the store is asked before its first check.
enum class Before {
    Names,           // the name list, then the check at once
    NamesThenTyping, // the name list, then the time a user takes to type a name and a password
    Nothing,         // a fresh reader for one check
};
constexpr std::chrono::milliseconds kTyping{1500};

// This bench's figures at 10^6 users before the index was built ahead, and in one pass (the first check
// built it, hashing each name and sorting them, whenever it came): the means of two runs on a shared,
// loaded machine, taken in turns with two of the change, whose first checks ranged from 147 to 174 ms.
constexpr double kBeforeOpen = 996, kBeforeNames = 1660, kBeforeFirstCheck = 162, kBeforeLaterCheck = 0.11;

Run OurRun(const std::string &file, const Sample &sample = kFile50k, Before before = Before::Names) {
    Run run;
    const auto t0 = Clock::now();
    TADOConnection connection;
    TADOQuery query;
    user_store::UserStore store(connection, query);
    store.Open(user_store::UserDatabaseFileConnectionString("bench", file));
    const auto t1 = Clock::now();
    // Held, as the window holds them, so that no check pays for letting them go.
    user_store::NameList names;
    if (before != Before::Nothing)
        names = store.TakeNames();
    const auto t2 = Clock::now();
    if (before == Before::NamesThenTyping)
        std::this_thread::sleep_for(kTyping);
    const auto typed = Clock::now();
    const bool matched =
        store.Check(sample.lastName, sample.lastPassword) == user_store::CheckOutcome::Matched;
    const auto t3 = Clock::now();
    if ((before != Before::Nothing && names.Size() != sample.users) || !matched) {
        std::fprintf(stderr, "unexpected answers: %zu names, matched=%d\n", names.Size(), matched);
        std::exit(1);
    }
    run.open = Milliseconds(t1 - t0);
    run.names = Milliseconds(t2 - t1);
    run.check = Milliseconds(t3 - typed);
    run.total = Milliseconds(t2 - t0) + run.check;
    std::vector<double> later;
    for (int i = 0; i < 200; ++i) {
        const std::size_t row = (std::size_t(i) * 7919 * 21) % sample.users;
        const std::string name = sample.name(row), password = sample.password(row);
        const auto start = Clock::now();
        if (store.Check(name, password) != user_store::CheckOutcome::Matched) {
            std::fprintf(stderr, "unexpected answer for %s\n", name.c_str());
            std::exit(1);
        }
        later.push_back(bench::MillisecondsSince(start));
    }
    run.laterCheck = Median(later);
    return run;
}

double MdbExportRun(const std::string &file) {
    const auto start = Clock::now();
    try {
        const pid_t pid =
            bench::Spawn({"mdb-export", file, "userinfo"}, {.searchPath = true, .discardOutput = true});
        return bench::Reap(pid) == 0 ? bench::MillisecondsSince(start) : -1;
    } catch (const std::runtime_error &) {
        return -1;
    }
}

} // namespace

int main(int argc, char **argv) {
    // The first argument of tools/run-benchmarks is a scratch folder this benchmark does not need.
    const std::string file = argc > 2 ? argv[2] : ACCESS_BENCH_FILE;
    constexpr int kRuns = 15;
    std::vector<double> open, names, check, total, laterCheck, exported;
    OurRun(file); // warm the page cache
    for (int i = 0; i < kRuns; ++i) {
        Run run = OurRun(file);
        open.push_back(run.open);
        names.push_back(run.names);
        check.push_back(run.check);
        total.push_back(run.total);
        laterCheck.push_back(run.laterCheck);
        exported.push_back(MdbExportRun(file));
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("bench-50k.mdb (50,000 users), median of %d runs:\n", kRuns);
    std::printf("  ours: open %.1f ms + name list %.1f ms + one check %.2f ms = %.1f ms (peak RSS %ld MiB)\n",
                Median(open), Median(names), Median(check), Median(total), usage.ru_maxrss / 1024);
    std::printf("  ours: a later check %.3f ms (median of 200 names a run)\n", Median(laterCheck));
    if (Median(exported) < 0)
        std::printf("  mdb-export: not available\n");
    else
        std::printf("  mdb-export userinfo (process start to exit, output discarded): %.1f ms\n",
                    Median(exported));

    // A million users. The window lists the names at its start and the first check comes seconds later,
    // while the user types; a test script or a quick user may check at once; the PAM module opens a reader
    // for one check and lists no names.
    const std::string million = MillionUsersFile(argc > 1 ? argv[1] : "/tmp");
    std::vector<double> bigOpen, bigNames, bigFirst, bigAtOnce, bigLater, pamOpen, pamCheck;
    for (int i = 0; i < 5; ++i) {
        const Run typed = OurRun(million, kFile1m, Before::NamesThenTyping);
        bigOpen.push_back(typed.open);
        bigNames.push_back(typed.names);
        bigFirst.push_back(typed.check);
        bigLater.push_back(typed.laterCheck);
        bigAtOnce.push_back(OurRun(million, kFile1m, Before::Names).check);
        const Run pam = OurRun(million, kFile1m, Before::Nothing);
        pamOpen.push_back(pam.open);
        pamCheck.push_back(pam.check);
    }
    std::printf("access-1m.mdb (10^6 users, %.0f MB), median of 5 runs:\n",
                double(std::filesystem::file_size(million)) / 1e6);
    std::printf("  start: open %.0f ms + name list %.0f ms = %.0f ms (before the index was built ahead: "
                "%.0f + %.0f ms)\n",
                Median(bigOpen), Median(bigNames), Median(bigOpen) + Median(bigNames), kBeforeOpen,
                kBeforeNames);
    std::printf("  the first check, %d ms after the name list: %.3f ms (goal: under 1 ms; before: %.0f ms)\n",
                int(kTyping.count()), Median(bigFirst), kBeforeFirstCheck);
    std::printf("  the first check at once after the name list: %.2f ms (before: %.0f ms)\n",
                Median(bigAtOnce), kBeforeFirstCheck);
    std::printf("  a later check: %.3f ms (median of 200 names a run; goal: under 1 ms; before: %.3f ms)\n",
                Median(bigLater), kBeforeLaterCheck);
    std::printf(
        "  one check in a fresh reader, as the PAM module makes: open %.0f ms + check %.2f ms = %.0f ms "
        "(before: %.0f + %.0f ms)\n",
        Median(pamOpen), Median(pamCheck), Median(pamOpen) + Median(pamCheck), kBeforeOpen,
        kBeforeFirstCheck);
    std::filesystem::remove(million);
    return 0;
}
