// The login window over a PostgreSQL server that userlogin.connection beside this test program names: it
// stays open while the server goes away and comes back, and each press asks the server anew.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "box_watcher.h"
#include "gui_test_main.h"
#include "login_window/Unit1.h"
#include "postgres_fixture.h"
#include "process/executable_path.h"
#include "started_window.h"
#include "test_database.h"

namespace {

using Shown = StartedWindow::Shown;

// The file is rebuilt by init before each test function and removed by cleanup, so a test that
// rewrites it affects only itself.
std::filesystem::path ConnectionFile() {
    return process::ExecutablePath().parent_path() / "userlogin.connection";
}

// Gives the text only when the press showed exactly one box and that box has no icon, which is how
// the window gives its plain answer. An error box, no box or several boxes give an empty string,
// so a comparison with "OK" or "FAIL!" fails instead of passing on an error.
QString Answer(const QList<SeenBox> &boxes) {
    return boxes.size() == 1 && boxes.front().icon == QMessageBox::NoIcon ? boxes.front().text : QString();
}

} // namespace

class PostgresWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Resets the table before each test function, including a row whose name is NULL, so a
        // change such as the password update below does not carry into the next test.
        ReplaceUsers({{"alice", "wonderland"}, {"Bob", "secret"}, {"张三", "密码"}, {std::nullopt, "x"}});
        // The password comes from the setting, as a deployment that keeps it out of the file does.
        WriteFile(ConnectionFile(), Server().SocketConnectionString(kReader) + "\n");
        qputenv("USERLOGIN_DB_PASSWORD", QByteArray::fromStdString(kReaderPassword));
    }
    void cleanup() {
        std::error_code ignored;
        // The error_code overload is used so a file that is already gone does not throw.
        std::filesystem::remove(ConnectionFile(), ignored);
    }

    void listsTheServersNamesInItsOrderAndChecksThere() {
        const StartedWindow form;
        QVERIFY(form.Started());
        // The server's order: its collation, and NULL (an empty name) last.
        QCOMPARE(ListedNames(*form->ComboBox1), (QStringList{"alice", "Bob", "张三", QString()}));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(Answer(PressOk(*form, "alice", "wonderland")), QStringLiteral("OK"));
        // The name matches without regard to case, the password only exactly, and the quoted text
        // must be refused rather than read as part of the query.
        QCOMPARE(Answer(PressOk(*form, "ALICE", "wonderland")), QStringLiteral("OK"));
        QCOMPARE(Answer(PressOk(*form, "张三", "密码")), QStringLiteral("OK"));
        QCOMPARE(Answer(PressOk(*form, "alice", "WONDERLAND")), QStringLiteral("FAIL!"));
        QCOMPARE(Answer(PressOk(*form, "alice", "' or '1'='1")), QStringLiteral("FAIL!"));
    }

    void staysOpenWhileTheServerIsStoppedAndStartedAgain() {
        const StartedWindow form(Shown::Exposed);
        QVERIFY(form.Started());
        QCOMPARE(Answer(PressOk(*form, "Bob", "secret")), QStringLiteral("OK"));

        Server().Stop();
        // Two presses while the server is down: each gives one critical box, the window stays
        // open, and the box's text holds neither the reader's password nor the typed password.
        for (int press = 0; press < 2; ++press) {
            const auto boxes = PressOk(*form, "Bob", "secret");
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.front().icon, QMessageBox::Critical);
            QVERIFY2(boxes.front().text.contains(QStringLiteral("connection to server")),
                     qPrintable(boxes.front().text));
            QVERIFY(!boxes.front().text.toUtf8().contains(QByteArray::fromStdString(kReaderPassword)));
            QVERIFY(!boxes.front().text.contains(QStringLiteral("secret")));
            QVERIFY(form->isVisible());
        }
        Server().Start();
        QCOMPARE(Answer(PressOk(*form, "Bob", "secret")), QStringLiteral("OK"));
        QVERIFY(form->isVisible());
    }

    // A workstation may start before its server is reachable: a later press connects, and lists the names.
    void aServerDownAtStartIsConnectedAtALaterPress() {
        // Stopped before the window is made, so its start shows one critical box and the combo box
        // stays empty.
        Server().Stop();
        const StartedWindow form;
        QCOMPARE(form.StartBoxes().size(), 1);
        QCOMPARE(form.StartBoxes().front().icon, QMessageBox::Critical);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->ComboBox1->count(), 0);
        const auto down = PressOk(*form, "Bob", "secret");
        QCOMPARE(down.size(), 1);
        QCOMPARE(down.front().icon, QMessageBox::Critical);
        QVERIFY2(down.front().text.contains(QStringLiteral("connection to server")),
                 qPrintable(down.front().text));

        Server().Start();
        // The first press after the restart connects, refills the list in the server's order and
        // keeps the typed name as the current text.
        QCOMPARE(Answer(PressOk(*form, "Bob", "secret")), QStringLiteral("OK"));
        QCOMPARE(ListedNames(*form->ComboBox1), (QStringList{"alice", "Bob", "张三", QString()}));
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("Bob"));
        QCOMPARE(Answer(PressOk(*form, "alice", "wrong")), QStringLiteral("FAIL!"));
    }

    void aPasswordChangedOnTheServerCountsAtTheNextPress() {
        const StartedWindow form(Shown::Exposed);
        QVERIFY(form.Started());
        QCOMPARE(Answer(PressOk(*form, "Bob", "secret")), QStringLiteral("OK"));
        // The change goes straight to the server, and the next press sees it, so the window does
        // not keep earlier answers.
        Server().Execute("update userinfo set password = 'changed' where name = 'Bob'");
        QCOMPARE(Answer(PressOk(*form, "Bob", "secret")), QStringLiteral("FAIL!"));
        QCOMPARE(Answer(PressOk(*form, "Bob", "changed")), QStringLiteral("OK"));
    }

    void aBrokenConnectionFileShowsTheErrorBoxAndLeavesTheWindowEmpty() {
        // A connection string the window cannot use: the box must name the file but not repeat
        // what the string holds.
        WriteFile(ConnectionFile(), "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/elsewhere/test.mdb\n");
        const StartedWindow form;
        QCOMPARE(form.StartBoxes().size(), 1);
        QCOMPARE(form.StartBoxes().front().icon, QMessageBox::Critical);
        QVERIFY(form.StartBoxes().front().text.contains(QStringLiteral("userlogin.connection")));
        QVERIFY(!form.StartBoxes().front().text.contains(QStringLiteral("elsewhere")));
        QCOMPARE(form->ComboBox1->count(), 0);
    }
};

USERLOGIN_GUI_TEST_MAIN(PostgresWindowTest)
#include "postgres_window_test.moc"
