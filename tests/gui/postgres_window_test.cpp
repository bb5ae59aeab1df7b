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
#include "test_database.h"

namespace {

std::filesystem::path ConnectionFile() {
    return process::ExecutablePath().parent_path() / "userlogin.connection";
}

QList<SeenBox> PressOk(TForm1 &form, const QString &name, const QString &password) {
    form.ComboBox1->setEditText(name);
    form.Edit1->setText(password);
    BoxWatcher watcher;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    return watcher.Seen();
}

QString Answer(const QList<SeenBox> &boxes) {
    return boxes.size() == 1 && boxes.front().icon == QMessageBox::NoIcon ? boxes.front().text : QString();
}

} // namespace

class PostgresWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        ReplaceUsers({{"alice", "wonderland"}, {"Bob", "secret"}, {"张三", "密码"}, {std::nullopt, "x"}});
        // The password comes from the setting, as a deployment that keeps it out of the file does.
        WriteFile(ConnectionFile(), Server().SocketConnectionString(kReader) + "\n");
        qputenv("USERLOGIN_DB_PASSWORD", QByteArray::fromStdString(kReaderPassword));
    }
    void cleanup() {
        std::error_code ignored;
        std::filesystem::remove(ConnectionFile(), ignored);
    }

    void listsTheServersNamesInItsOrderAndChecksThere() {
        auto watcher = std::make_unique<BoxWatcher>();
        TForm1 form;
        QVERIFY(watcher->Seen().isEmpty());
        watcher.reset(); // each press watches for its own box
        QStringList names;
        for (int i = 0; i < form.ComboBox1->count(); ++i)
            names << form.ComboBox1->itemText(i);
        // The server's order: its collation, and NULL (an empty name) last.
        QCOMPARE(names, (QStringList{"alice", "Bob", "张三", QString()}));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(Answer(PressOk(form, "alice", "wonderland")), QStringLiteral("OK"));
        QCOMPARE(Answer(PressOk(form, "ALICE", "wonderland")), QStringLiteral("OK"));
        QCOMPARE(Answer(PressOk(form, "张三", "密码")), QStringLiteral("OK"));
        QCOMPARE(Answer(PressOk(form, "alice", "WONDERLAND")), QStringLiteral("FAIL!"));
        QCOMPARE(Answer(PressOk(form, "alice", "' or '1'='1")), QStringLiteral("FAIL!"));
    }

    void staysOpenWhileTheServerIsStoppedAndStartedAgain() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(Answer(PressOk(form, "Bob", "secret")), QStringLiteral("OK"));

        Server().Stop();
        for (int press = 0; press < 2; ++press) {
            const auto boxes = PressOk(form, "Bob", "secret");
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.front().icon, QMessageBox::Critical);
            QVERIFY2(boxes.front().text.contains(QStringLiteral("connection to server")),
                     qPrintable(boxes.front().text));
            QVERIFY(!boxes.front().text.toUtf8().contains(QByteArray::fromStdString(kReaderPassword)));
            QVERIFY(!boxes.front().text.contains(QStringLiteral("secret")));
            QVERIFY(form.isVisible());
        }
        Server().Start();
        QCOMPARE(Answer(PressOk(form, "Bob", "secret")), QStringLiteral("OK"));
        QVERIFY(form.isVisible());
    }

    // A workstation may start before its server is reachable: a later press connects, and lists the names.
    void aServerDownAtStartIsConnectedAtALaterPress() {
        Server().Stop();
        auto watcher = std::make_unique<BoxWatcher>();
        TForm1 form;
        QCOMPARE(watcher->Seen().size(), 1);
        QCOMPARE(watcher->Seen().front().icon, QMessageBox::Critical);
        watcher.reset();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.ComboBox1->count(), 0);
        const auto down = PressOk(form, "Bob", "secret");
        QCOMPARE(down.size(), 1);
        QCOMPARE(down.front().icon, QMessageBox::Critical);
        QVERIFY2(down.front().text.contains(QStringLiteral("connection to server")),
                 qPrintable(down.front().text));

        Server().Start();
        QCOMPARE(Answer(PressOk(form, "Bob", "secret")), QStringLiteral("OK"));
        QStringList names;
        for (int i = 0; i < form.ComboBox1->count(); ++i)
            names << form.ComboBox1->itemText(i);
        QCOMPARE(names, (QStringList{"alice", "Bob", "张三", QString()}));
        QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("Bob"));
        QCOMPARE(Answer(PressOk(form, "alice", "wrong")), QStringLiteral("FAIL!"));
    }

    void aPasswordChangedOnTheServerCountsAtTheNextPress() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(Answer(PressOk(form, "Bob", "secret")), QStringLiteral("OK"));
        Server().Execute("update userinfo set password = 'changed' where name = 'Bob'");
        QCOMPARE(Answer(PressOk(form, "Bob", "secret")), QStringLiteral("FAIL!"));
        QCOMPARE(Answer(PressOk(form, "Bob", "changed")), QStringLiteral("OK"));
    }

    void aBrokenConnectionFileShowsTheErrorBoxAndLeavesTheWindowEmpty() {
        WriteFile(ConnectionFile(), "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/elsewhere/test.mdb\n");
        BoxWatcher watcher;
        TForm1 form;
        QCOMPARE(watcher.Seen().size(), 1);
        QCOMPARE(watcher.Seen().front().icon, QMessageBox::Critical);
        QVERIFY(watcher.Seen().front().text.contains(QStringLiteral("userlogin.connection")));
        QVERIFY(!watcher.Seen().front().text.contains(QStringLiteral("elsewhere")));
        QCOMPARE(form.ComboBox1->count(), 0);
    }
};

USERLOGIN_GUI_TEST_MAIN(PostgresWindowTest)
#include "postgres_window_test.moc"
