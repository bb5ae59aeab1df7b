// The window's start-up and its name box at scale, under Xvfb without a window manager:
//   - process start to the window mapped (names filled: they are filled before the window is shown), with
//     10^2, 10^4 and 10^6 users, as the median and best of several runs, and the memory held at the map;
//     each beside the floor, a bare Qt program with the same controls (floor_window), and beside the
//     floor showing the window's texts (floor_window --texts), started in turns in the same run;
//   - with 10^6 users: opening the drop-down, single type-ahead keystrokes and leaving the box with a
//     typed name, once over names the completer may search by halves and once over names in an order it
//     cannot (median and worst).
//   - beside the bare window and Debian's sqlite3 listing the same names, one after the other (the floor of
//     a window over the engine alone), with the bytes a name takes above the bare window.
// Usage: window_bench DATA-FOLDER [USERS | name-box] (databases are made there once and kept); with USERS,
// only the start-up with that many users; with name-box, only the name box cases.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QtTest>

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "desktop/TApplication.h"
#include "login_window/Unit1.h"
#include "process/executable_path.h"
#include "tools/user_database_writer.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::Milliseconds;

// The child's diagnostics go nowhere, to keep the figures readable.
pid_t SpawnQuiet(const std::vector<std::string> &arguments) {
    bench::SpawnOptions quiet;
    quiet.discardErrors = true;
    return bench::Spawn(arguments, quiet);
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    bench::Reap(pid);
}

// Names that sort alike in the database and in the completer, as real user names mostly do.
void MakeDatabase(const fs::path &path, int users) {
    if (fs::exists(path))
        return;
    std::vector<UserRow> rows;
    rows.reserve(std::size_t(users));
    char name[32];
    for (int i = 0; i < users; ++i) {
        std::snprintf(name, sizeof name, "user%07d", (i * 7919) % users);
        rows.push_back({std::string(name), std::string("pw") + name});
    }
    WriteUserDatabase(path.string(), rows);
}

// Mixed-case and accented names: in the database's binary order they are not in the completer's
// case-insensitive order, so it has to search them in list order.
void MakeUnsortedDatabase(const fs::path &path, int users) {
    if (fs::exists(path))
        return;
    static const char *const kStems[] = {"\u00c9bert", "\u00e9abc", "zed", "Zo\u00eb", "user", "Ulla"};
    std::vector<UserRow> rows;
    rows.reserve(std::size_t(users));
    char name[48];
    for (int i = 0; i < users; ++i) {
        std::snprintf(name, sizeof name, "%s%07d", kStems[i % 6], int(i * 7919LL % users));
        rows.push_back({std::string(name), std::string("pw") + name});
    }
    WriteUserDatabase(path.string(), rows);
}

// A folder with a copy of `program` and test.mdb beside it.
fs::path Prepare(const fs::path &data, int users, const fs::path &program, bool sorted = true) {
    const fs::path folder = data / ((sorted ? "window-" : "window-unsorted-") + std::to_string(users));
    fs::create_directories(folder);
    if (sorted)
        MakeDatabase(folder / "test.mdb", users);
    else
        MakeUnsortedDatabase(folder / "test.mdb", users);
    fs::copy_file(program, folder / program.filename(), fs::copy_options::overwrite_existing);
    return folder / program.filename();
}

class XServer {
public:
    XServer() {
        int pipe[2];
        if (::pipe(pipe) != 0)
            throw std::runtime_error("pipe");
        server_ = SpawnQuiet({"/usr/bin/Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0",
                              "1024x768x24", "-nolisten", "tcp"});
        close(pipe[1]);
        char number[16] = {};
        pollfd ready{pipe[0], POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1 || read(pipe[0], number, sizeof number - 1) <= 0)
            throw std::runtime_error("Xvfb did not start");
        close(pipe[0]);
        name_ = ":" + std::string(number, std::strcspn(number, "\n"));
        setenv("DISPLAY", name_.c_str(), 1);
        connection_ = xcb_connect(name_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to Xvfb");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~XServer() {
        xcb_disconnect(connection_);
        Stop(server_);
    }

    // Waits for a top-level window called `title` to map; false after the time-out.
    bool WaitForMap(const std::string &title, std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(connection_),
                                                                             &std::free);
            if (!event) {
                pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
                poll(&ready, 1, 100);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                Title(reinterpret_cast<xcb_map_notify_event_t *>(event.get())->window) == title)
                return true;
        }
        return false;
    }

    // Lets the server and the kernel finish with the program just stopped, so that the next start does not
    // share the processors with its teardown (that added about a quarter to the times measured).
    void Settle() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        usleep(20'000);
    }

private:
    std::string Title(xcb_window_t window) {
        auto cookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
        if (!reply)
            return {};
        return {static_cast<const char *>(xcb_get_property_value(reply.get())),
                std::size_t(xcb_get_property_value_length(reply.get()))};
    }

    pid_t server_ = 0;
    std::string name_;
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
};

void Report(const char *what, std::vector<double> figures, const char *target) {
    std::sort(figures.begin(), figures.end());
    std::printf("%-44s median %8.2f ms  best %8.2f ms  worst %8.2f ms  (target %s)\n", what,
                figures[figures.size() / 2], figures.front(), figures.back(), target);
}

// A field of /proc/PID/status in kB, as MiB; 0 when it cannot be read.
double StatusMiB(pid_t pid, const char *field) {
    std::FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status)
        return 0;
    char line[256];
    double kB = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kB = std::strtod(line + length + 1, nullptr);
    std::fclose(status);
    return kB / 1024;
}

// The main thread's time on a processor so far, from /proc/PID/schedstat (ns); 0 when it cannot be read.
// Other programs' load lengthens the wall time far more than this.
double CpuMilliseconds(pid_t pid) {
    std::FILE *stat = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    if (!stat)
        return 0;
    unsigned long long ns = 0;
    const bool read = std::fscanf(stat, "%llu", &ns) == 1;
    std::fclose(stat);
    return read ? double(ns) / 1e6 : 0;
}

// Process start to the window mapped, and the memory and processor time the process took by then.
struct Start {
    double ms = 0;
    double cpuMs = 0;   // the main thread's, at the map
    double rssMiB = 0;  // VmRSS at the map
    double peakMiB = 0; // VmHWM at the map: the most it held on the way there
};

struct Starts {
    std::vector<double> ms, cpuMs, rssMiB, peakMiB;
    void Add(const Start &start) {
        ms.push_back(start.ms);
        cpuMs.push_back(start.cpuMs);
        rssMiB.push_back(start.rssMiB);
        peakMiB.push_back(start.peakMiB);
    }
};

// Each of ours over the floor's run of the same round, which a slower spell of the machine slowed alike.
std::vector<double> PairRatios(const std::vector<double> &ours, const std::vector<double> &floor) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < floor.size(); ++i)
        if (floor[i] > 0)
            ratios.push_back(ours[i] / floor[i]);
    return ratios;
}

Start StartOnce(XServer &display, const std::vector<std::string> &command) {
    const auto start = Clock::now();
    const pid_t pid = SpawnQuiet(command);
    const bool mapped = display.WaitForMap("Form1", std::chrono::seconds(30));
    const auto end = Clock::now();
    Start figures{Milliseconds(end - start), CpuMilliseconds(pid), StatusMiB(pid, "VmRSS"),
                  StatusMiB(pid, "VmHWM")};
    Stop(pid);
    display.Settle();
    if (!mapped)
        throw std::runtime_error("the window of " + command.front() + " did not map");
    return figures;
}

// Debian's sqlite3 listing the names of `database` to /dev/null, process start to exit (ms).
double ListOnce(const fs::path &database) {
    bench::SpawnOptions quiet;
    quiet.discardOutput = true;
    quiet.discardErrors = true;
    const auto start = Clock::now();
    const pid_t pid = bench::Spawn(
        {"/usr/bin/sqlite3", "-readonly", database.string(), "select name from userinfo order by name"},
        quiet);
    if (bench::Reap(pid) != 0)
        throw std::runtime_error("sqlite3 could not list the names of " + database.string());
    return Milliseconds(Clock::now() - start);
}

// The program, the floor (the same controls in a bare Qt program), the floor showing the program's texts
// and sqlite3 listing the same names (the engine's own floor, added to the bare window's), in turns, so that
// a disturbance of the machine falls on all alike; which goes first rotates.
void MeasureStartUp(XServer &display, const fs::path &data, int users, const char *target) {
    const fs::path program = Prepare(data, users, USERLOGIN_PROGRAM);
    const std::vector<std::vector<std::string>> commands = {
        {program.string()}, {FLOOR_PROGRAM}, {FLOOR_PROGRAM, "--texts"}};
    std::vector<Starts> starts(commands.size());
    Starts &ours = starts[0], &floor = starts[1], &texts = starts[2];
    const fs::path database = program.parent_path() / "test.mdb";
    std::vector<double> listing;
    // The machine's speed drifts over seconds: many short runs, and ratios taken run by run.
    const int runs = users <= 10'000 ? 41 : 7;
    for (int run = 0; run < runs; ++run)
        for (std::size_t i = 0; i <= commands.size(); ++i) {
            const std::size_t which = (i + std::size_t(run)) % (commands.size() + 1);
            if (which == commands.size())
                listing.push_back(ListOnce(database));
            else
                starts[which].Add(StartOnce(display, commands[which]));
        }
    char what[64];
    std::snprintf(what, sizeof what, "start to window shown, %d users", users);
    Report(what, ours.ms, target);
    std::snprintf(what, sizeof what, "  floor (bare Qt window), same run");
    Report(what, floor.ms, "-");
    const double oursMs = Median(ours.ms), floorMs = Median(floor.ms);
    const double oursPeak = Median(ours.peakMiB), floorPeak = Median(floor.peakMiB);
    std::printf("%-44s ours %6.1f ms   floor %6.1f ms\n", "  main thread's processor time at the map",
                Median(ours.cpuMs), Median(floor.cpuMs));
    std::printf("%-44s ours %6.1f MiB  floor %6.1f MiB  (VmRSS at the map: %.1f and %.1f MiB)\n",
                "  peak RSS at the map (VmHWM, median)", oursPeak, floorPeak, Median(ours.rssMiB),
                Median(floor.rssMiB));
    std::printf(
        "ratio %d users: start %.2f x the floor (%.1f / %.1f ms), processor time %.2f x, memory %+.1f "
        "MiB over the floor\n",
        users, oursMs / floorMs, oursMs, floorMs, Median(ours.cpuMs) / Median(floor.cpuMs),
        oursPeak - floorPeak);
    std::printf("%-44s start %.2f x, processor time %.2f x\n", "  median of the paired runs' ratios",
                Median(PairRatios(ours.ms, floor.ms)), Median(PairRatios(ours.cpuMs, floor.cpuMs)));
    std::printf("%-44s start %.2f x, processor time %.2f x (floor with texts: %.1f ms, %.1f ms)\n",
                "  beside the floor showing the same texts", Median(PairRatios(ours.ms, texts.ms)),
                Median(PairRatios(ours.cpuMs, texts.cpuMs)), Median(texts.ms), Median(texts.cpuMs));
    Report("  sqlite3 listing the same names, same run", listing, "-");
    std::vector<double> engineFloor;
    for (std::size_t i = 0; i < floor.ms.size() && i < listing.size(); ++i)
        engineFloor.push_back(floor.ms[i] + listing[i]);
    const double namesMiB = oursPeak - floorPeak;
    std::printf("ratio %d users: start %.2f x the bare window + sqlite3 (%.1f / %.1f + %.1f ms; paired runs' "
                "median %.2f x), %.1f bytes a name above the bare window\n",
                users, oursMs / (floorMs + Median(listing)), oursMs, floorMs, Median(listing),
                Median(PairRatios(ours.ms, engineFloor)), namesMiB * 1048576.0 / double(users));
}

// In a copy of this program beside the database of a million users: the drop-down and type-ahead.
int MeasureNameBox(int argc, char **argv, bool sorted) {
    TApplication application(argc, argv);
    QElapsedTimer timer;
    timer.start();
    TForm1 form;
    const double created = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%s\n", sorted ? "names in the completer's order:" : "names not in the completer's order:");
    std::printf("%-44s %8.2f ms (%d names)\n", "window created (start-up steps included)", created,
                form.ComboBox1->count());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;

    std::vector<double> opening;
    for (int run = 0; run < 5; ++run) {
        timer.restart();
        form.ComboBox1->showPopup();
        QWidget *popup = form.ComboBox1->view()->window();
        if (!QTest::qWaitForWindowExposed(popup))
            return 1;
        QCoreApplication::processEvents();
        opening.push_back(double(timer.nsecsElapsed()) / 1e6);
        form.ComboBox1->hidePopup();
        QTest::qWait(50);
    }
    Report("drop-down opened, 10^6 names", opening, "< 200 ms");

    QLineEdit *edit = form.ComboBox1->lineEdit();
    form.activateWindow();
    edit->setFocus();
    std::vector<double> keystrokes;
    // Each word's first letter is the costly one where the list is searched in order; "zo", "x" and "ul"
    // find their first match late or never.
    const QStringList words = sorted ? QStringList{"user05", "user0999", "u", "user1", "userx", "user0000001"}
                                     : QStringList{"user05", QStringLiteral("\u00e9a"),          "zo", "x",
                                                   "ul",     QStringLiteral("\u00c9bert0000001")};
    for (const QString &word : words) {
        edit->clear();
        QCoreApplication::processEvents();
        for (QChar c : word) {
            timer.restart();
            // QTest::keyClicks takes only ASCII.
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QCoreApplication::processEvents();
            keystrokes.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    Report("type-ahead keystroke, 10^6 names", keystrokes, "< 16 ms");

    // Leaving the box (Tab) with a text that is not the current item's makes the box look the text up
    // among its items.
    std::vector<double> leaving;
    const QStringList typed = sorted
                                  ? QStringList{"user0999999", "User0500000", "nobody"}
                                  : QStringList{QStringLiteral("zo\u00eb0999999"), "ulla0000001", "nobody"};
    for (const QString &text : typed) {
        form.ComboBox1->setCurrentIndex(0);
        edit->setFocus();
        QCoreApplication::processEvents();
        edit->setText(text);
        timer.restart();
        QTest::keyClick(edit, Qt::Key_Tab);
        QCoreApplication::processEvents();
        leaving.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    Report("leaving the name box with a typed name", leaving, sorted ? "< 2 ms" : "< 16 ms");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--name-box") == 0)
        return MeasureNameBox(argc, argv, true);
    if (argc == 2 && std::strcmp(argv[1], "--name-box-unsorted") == 0)
        return MeasureNameBox(argc, argv, false);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s DATA-FOLDER [USERS]\n", argv[0]);
        return 2;
    }
    try {
        const fs::path data = argv[1];
        setenv("USERLOGIN_DB_PASSWORD", "", 1);
        unsetenv("QT_QPA_PLATFORM");
        XServer display;
        const bool nameBoxOnly = argc == 3 && std::strcmp(argv[2], "name-box") == 0;
        if (argc == 3 && !nameBoxOnly) {
            MeasureStartUp(display, data, std::atoi(argv[2]), "-");
            return 0;
        }
        if (!nameBoxOnly) {
            MeasureStartUp(display, data, 100, "within 1.05 x the floor");
            MeasureStartUp(display, data, 10'000, "-");
            MeasureStartUp(display, data, 1'000'000, "< 400 ms, <= 48 MiB over the floor");
        }
        const fs::path copy = Prepare(data, 1'000'000, process::ExecutablePath());
        std::fflush(stdout);
        // -1: it did not exit by itself.
        if (bench::Reap(SpawnQuiet({copy.string(), "--name-box"})) != 0)
            throw std::runtime_error("the name box over sorted names could not be measured");
        const fs::path unsorted = Prepare(data, 1'000'000, process::ExecutablePath(), false);
        if (bench::Reap(SpawnQuiet({unsorted.string(), "--name-box-unsorted"})) != 0)
            throw std::runtime_error("the name box over unsorted names could not be measured");
        return 0;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "window_bench: %s\n", failure.what());
        return 1;
    }
}
