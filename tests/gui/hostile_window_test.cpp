// Hostile user databases at the window, one file each: every one ends in one box (the error box, or the
// right answer) within the statement's deadline, and the window's event loop goes on meanwhile, while the
// reader does the engine's work. The log shows, per file, the event loop's longest stall, the time to the
// box and the box's text.
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "access_test_support.h"
#include "box_watcher.h"
#include "data/sqlite/sqlite_handle.h"
#include "gui_test_main.h"
#include "login_window/Unit1.h"
#include "process/executable_path.h"
#include "shared_page_file.h"
#include "stall_meter.h"
#include "started_window.h"
#include "test_database.h"
#include "user_store/password_hash.h"
#include "user_store/user_store.h"

namespace {

using FileWriter = std::function<void(const std::string &path)>;

// test.mdb beside the test program, where the window's start-up looks for it.
std::string DatabasePath() { return (process::ExecutablePath().parent_path() / "test.mdb").string(); }

// Returns a writer that opens the file read-write and runs the SQL on it. The lambda holds its own
// copy of sql, so the writer can run after this call has returned.
FileWriter Schema(std::string sql) {
    return [sql](const std::string &path) { sqlite::Database::OpenReadWrite(path).Execute(sql); };
}

// Set as the statement timeout. The "within 2 s" texts below and the limit on answer times depend
// on this value.
constexpr int kDeadlineSeconds = 2;

// Fails when the event loop stood still for 300 ms or more, and names the step in which the
// longest stall fell.
void VerifyResponsive(StallMeter &stalls) {
    const qint64 longest = stalls.Longest();
    QVERIFY2(longest < 300, qPrintable(QStringLiteral("the event loop stood still for %1 ms in %2")
                                           .arg(longest)
                                           .arg(QString::fromLatin1(stalls.LongestIn()))));
}

// A recursive view with no end condition. Reading userinfo never finishes on its own, so only the
// statement deadline can stop it.
const char kNeverEndingView[] =
    "create view userinfo as with recursive r(x) as (select 1 union all select x + 1 "
    "from r) select 'admin' as name, x as password from r";

} // namespace

// Lets FileWriter serve as a test data column.
Q_DECLARE_METATYPE(FileWriter)

class HostileWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Every row starts and ends without test.mdb, so no file carries over from one row to the
    // next.
    void init() { std::filesystem::remove(DatabasePath()); }
    void cleanup() { std::filesystem::remove(DatabasePath()); }

    // Each row pairs a way to write test.mdb with part of the one box's text, and says whether
    // that box is an error box or an answer.
    void endsInOneBoxWithinTheDeadlineWhileTheWindowGoesOn_data() {
        QTest::addColumn<FileWriter>("file");
        QTest::addColumn<QString>("box"); // what the one box says, in part
        QTest::addColumn<bool>("isError");

        // Texts of 16 million letters, the longest the engine made before, and a needle of half that.
        const std::string haystack = "replace(hex(zeroblob(8000000)), '0', 'a')";
        // hex(zeroblob(n)) gives 2n '0' characters, so the haystack has 16,000,000 letters and the
        // needle 8,000,000 letters plus 'b'. The needle is never found, so the search would scan
        // the whole haystack.
        const std::string needle = "replace(hex(zeroblob(4000000)), '0', 'a') || 'b'";
        // Rows built on functions the reader refuses expect this prefix followed by the function's
        // name.
        const QString refused = QStringLiteral("not authorized to use function: ");
        // clang-format off
        QTest::newRow("instr over long texts")
            << Schema("create view userinfo as select 'admin' as name, instr(" + haystack + ", " + needle +
                      ") as password")
            << refused + "instr" << true;
        // The table holds one text of 800,000 letters, and the character set for trim is that text
        // plus 'b'.
        QTest::newRow("trim with a long character set")
            << Schema("create table t(x); insert into t select replace(hex(zeroblob(400000)), '0', 'a'); "
                      "create view userinfo as select 'admin' as name, trim(x, x || 'b') as password from t")
            << refused + "trim" << true;
        // Replacing each of the 800,000 'a's with the whole 800,000-letter text would give 6.4e11
        // letters.
        QTest::newRow("replace growing past the value bound")
            << Schema("create table t(x); insert into t select replace(hex(zeroblob(400000)), '0', 'a'); "
                      "create view userinfo as select 'admin' as name, replace(x, 'a', x) as password from t")
            << refused + "replace" << true;
        // A tiny statement whose precision of 100,000,000 asks for a very large result.
        QTest::newRow("printf of a huge width")
            << Schema("create view userinfo as select 'admin' as name, printf('%.*c', 100000000, 'a') as "
                      "password")
            << refused + "printf" << true;
        // Asks for a blob of 1,000,000,000 bytes.
        QTest::newRow("zeroblob of a gigabyte")
            << Schema("create view userinfo as select 'admin' as name, zeroblob(1000000000) as password")
            << refused + "zeroblob" << true;
        QTest::newRow("randomblob of 16 MiB")
            << Schema("create view userinfo as select 'admin' as name, randomblob(16000000) as password")
            << refused + "randomblob" << true;
        // This row cannot be refused by function name, so only the deadline ends it.
        QTest::newRow("a view that never ends")
            << Schema(kNeverEndingView)
            << QStringLiteral("did not answer within 2 s") << true;
        // The file is written at page level by WriteSharedPageUserFile rather than through SQL.
        QTest::newRow("b-tree pages shared as a DAG, one overflow chain for every row")
            << FileWriter([](const std::string &path) { WriteSharedPageUserFile(path, "admin", 4); })
            << QStringLiteral("did not answer within 2 s") << true;
        // The settings table selects crypt storage, and userinfo receives as many hashes for admin
        // as one name may hold. A check for admin must therefore meet every one of those costly
        // hashes.
        QTest::newRow("hashed storage, sixteen costly hashes for one name")
            << FileWriter([](const std::string &path) {
                   auto db = sqlite::Database::OpenReadWrite(path);
                   db.Execute("create table userinfo(name TEXT, password TEXT); create table "
                              "userlogin_settings(key TEXT PRIMARY KEY, value TEXT); insert into "
                              "userlogin_settings values('password_storage', 'crypt')");
                   sqlite::Statement insert(db, "insert into userinfo values('admin', ?)");
                   // One hash with cost 8, made once and bound to every row, so writing the file
                   // stays quick.
                   const std::string costly = user_store::HashPassword("secret", 8);
                   for (std::size_t i = 0; i < user_store::kMaxStoredPasswordsPerName; ++i) {
                       insert.BindText(1, costly);
                       insert.Step();
                       insert.Reset();
                   }
               })
            << QStringLiteral("did not answer within 2 s") << true;
        // Not an error: even with these names in front, a wrong password for admin must still get
        // the FAIL! answer within the deadline.
        QTest::newRow("eight names as long as one value may be")
            << FileWriter([](const std::string &path) {
                   std::vector<UserRow> rows;
                   // The digits '1' to '8' make eight distinct names of 1,000,001 characters each.
                   for (char last = '1'; last <= '8'; ++last)
                       rows.push_back({std::string(1'000'000, 'n') + last, "p"});
                   rows.push_back({"admin", "secret"});
                   WriteUserDatabase(path, rows);
               })
            << QStringLiteral("FAIL!") << false;
        // An Access-format file whose catalog usage map is built with 0 must end in the
        // damaged-file box.
        QTest::newRow("Access-format file whose catalog has an empty usage map (crashed libmdb)")
            << FileWriter([](const std::string &path) { WriteFile(path, access_test::WithCatalogUsageMapOf(0)); })
            << QStringLiteral("The database file is damaged") << true;
        // clang-format on
    }

    void endsInOneBoxWithinTheDeadlineWhileTheWindowGoesOn() {
        QFETCH(FileWriter, file);
        QFETCH(QString, box);
        QFETCH(bool, isError);
        // Written before the window is made, because the window's start already reads the file.
        file(DatabasePath());
        // The guard clears the variable even when a check below fails and returns early.
        qputenv("USERLOGIN_STATEMENT_TIMEOUT", QByteArray::number(kDeadlineSeconds));
        const auto restore = qScopeGuard([] { qunsetenv("USERLOGIN_STATEMENT_TIMEOUT"); });

        // Measures stalls from here on, across the start, the show and the press.
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        // The start may already end in a box, so StartBoxes is not empty. That box is then the one
        // box, and no press follows.
        const StartedWindow form;
        // For the start case this is the time taken to build the form, during which its start box
        // came up.
        qint64 answered = clock.elapsed();
        QList<SeenBox> seen = form.StartBoxes();
        const bool atStart = !seen.isEmpty();
        if (!atStart) {
            // The step labels let the log and VerifyResponsive name the phase that held the
            // longest stall.
            stalls.Step("show");
            form->show();
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            stalls.Step("press");
            clock.restart();
            // A wrong password, so a readable file gives FAIL! rather than OK.
            seen = PressOk(*form, QStringLiteral("admin"), QStringLiteral("wrong"));
            answered = clock.elapsed();
        }
        const qint64 longest = stalls.Longest();
        const QString text = seen.isEmpty() ? QStringLiteral("(no box)") : seen.front().text;
        // Line breaks become spaces and the text is cut at 300 characters, so each row logs on a
        // single line.
        const QString shown = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).left(300);
        // QString::arg fills the lowest-numbered placeholder first. The four single-argument calls
        // fill %1 to %4, and the two-string call fills %5 with the box text and %6 with the name
        // of the step.
        qInfo().noquote()
            << QStringLiteral("hostile file | %1 | longest stall %2 ms (%6) | answer %3 ms after the %4 | %5")
                   .arg(QString::fromUtf8(QTest::currentDataTag()))
                   .arg(longest)
                   .arg(answered)
                   .arg(atStart ? QStringLiteral("start") : QStringLiteral("press"))
                   .arg(shown, QString::fromLatin1(stalls.LongestIn()));
        // Exactly one box, whether it came at the start or after the press.
        QCOMPARE(seen.size(), 1);
        QVERIFY2(text.contains(box), qPrintable(text));
        QCOMPARE(seen.front().icon, isError ? QMessageBox::Critical : QMessageBox::NoIcon);
        // The bound is the 2000 ms deadline plus 1500 ms, so 3500 ms at most.
        QVERIFY2(answered < kDeadlineSeconds * 1000 + 1500, qPrintable(QString::number(answered)));
        QVERIFY2(longest < 300,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
    }

    // A name list that never ends, read while Qt starts (as the program's main has it) or by the window:
    // the same one box at the deadline, the window going on, and the store open, so that the next press is
    // checked by a new reader.
    void aNameListThatNeverEndsAtStartLeavesTheNextPressToANewReader_data() {
        // Tells whether the name list is read ahead before the window exists, or only by the
        // window.
        QTest::addColumn<bool>("readAhead");
        QTest::newRow("read ahead while Qt starts") << true;
        QTest::newRow("read by the window") << false;
    }
    void aNameListThatNeverEndsAtStartLeavesTheNextPressToANewReader() {
        QFETCH(bool, readAhead);
        // The writer is built and run on the spot, leaving a file whose name list never ends.
        Schema(kNeverEndingView)(DatabasePath());
        qputenv("USERLOGIN_STATEMENT_TIMEOUT", QByteArray::number(kDeadlineSeconds));
        const auto restore = qScopeGuard([] { qunsetenv("USERLOGIN_STATEMENT_TIMEOUT"); });

        // Held through a pointer so a fresh meter can replace it for the second phase.
        auto stalls = std::make_unique<StallMeter>();
        // PrefetchDeployed starts reading the deployed file before the window exists, as the
        // program's main does while Qt starts.
        if (readAhead)
            user_store::PrefetchDeployed();
        QElapsedTimer clock;
        clock.start();
        const StartedWindow form;
        const qint64 answered = clock.elapsed();
        const QList<SeenBox> &seen = form.StartBoxes();
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.front().text.contains(QStringLiteral("did not answer within 2 s")),
                 qPrintable(seen.front().text));
        // Only the start is timed here, so the bound covers the deadline whichever path did the
        // reading.
        QVERIFY2(answered < kDeadlineSeconds * 1000 + 1500, qPrintable(QString::number(answered)));

        VerifyResponsive(*stalls);

        // Mended meanwhile (the test's own writing is no stall of the window's): the press reads the file
        // as it is now.
        WriteUserDatabase(DatabasePath() + ".new", {{"admin", "secret"}});
        // The mended file is written beside test.mdb and renamed over it, so the reader never sees
        // a half-written file.
        std::filesystem::rename(DatabasePath() + ".new", DatabasePath());
        // A new meter, so the time spent writing the file does not count as a stall of the window.
        stalls = std::make_unique<StallMeter>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // A wrong password first and the right one second. Both answers must come from the mended
        // file, not from the read that failed.
        const auto wrong = PressOk(*form, QStringLiteral("admin"), QStringLiteral("wrong"));
        QCOMPARE(wrong.size(), 1);
        QCOMPARE(wrong.front().text, QStringLiteral("FAIL!"));
        const auto right = PressOk(*form, QStringLiteral("admin"), QStringLiteral("secret"));
        QCOMPARE(right.size(), 1);
        QCOMPARE(right.front().text, QStringLiteral("OK"));
        VerifyResponsive(*stalls);
    }
};

USERLOGIN_GUI_TEST_MAIN(HostileWindowTest)
#include "hostile_window_test.moc"
