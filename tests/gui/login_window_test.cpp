// The login window over real user databases: test.mdb is written beside this test program, where the
// window's start-up looks for it.
#include <QAccessible>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "box_watcher.h"
#include "data/sqlite/sqlite_handle.h"
#include "gui_test_main.h"
#include "login_window/Unit1.h"
#include "login_window/diagnostics.h"
#include "login_window/name_list_model.h"
#include "process/executable_path.h"
#include "stall_meter.h"
#include "started_window.h"
#include "test_database.h"
#include "user_store/user_store.h"

namespace {

using Rows = std::vector<UserRow>;
using Shown = StartedWindow::Shown;

// All writers below go to this path, which is the one the window's start-up uses.
std::filesystem::path DatabasePath() { return process::ExecutablePath().parent_path() / "test.mdb"; }

// test.mdb beside this program, which the test class empties before and after each test.
class ProgramDatabase {
public:
    // The error_code overload reports a missing file instead of throwing, so removing when no file
    // exists is harmless.
    static void Remove() {
        std::error_code ignored;
        std::filesystem::remove(DatabasePath(), ignored);
    }
    // The key is passed on to WriteUserDatabase. Tests give a key when they need a file that
    // requires a database password.
    void Users(const Rows &rows, const std::string &key = {}) {
        WriteUserDatabase(DatabasePath(), rows, key);
    }
    // Raw bytes, for files that are not databases at all.
    void Bytes(const std::string &bytes) { WriteFile(DatabasePath(), bytes); }
    // Runs the statements directly on the file, for schemas that WriteUserDatabase does not
    // produce.
    void Schema(const std::string &sql) { sqlite::Database::OpenReadWrite(DatabasePath()).Execute(sql); }
};

// An empty value still sets the variable; init sets it empty before every test.
void SetPasswordSetting(const QByteArray &value) { qputenv("USERLOGIN_DB_PASSWORD", value); }

// Key by key, as a user types; QTest::keyClicks takes only ASCII.
void Type(QWidget *widget, const QString &text) {
    // Each character is sent as its own key event, with Key_unknown and the character as the event
    // text, so letters such as é and 张 arrive as typed.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The application's font before any window was made: the boxes keep it, whatever font the window has.
QFont &ApplicationFontAtStart() {
    // A function-local static. initTestCase fills it once before any window is made, and both box
    // checks read it.
    static QFont font;
    return font;
}

// Checks the single answer box that a press gives: no icon, one button that is also the default,
// application-modal, in the start font, with the answer readable by assistive technology.
void VerifyResultBox(const QList<SeenBox> &boxes, const QString &text) {
    QCOMPARE(boxes.size(), 1);
    const SeenBox &box = boxes.front();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QGuiApplication::applicationDisplayName());
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QStringList{QStringLiteral("确定")});
    QCOMPARE(box.defaultButton, QStringLiteral("确定"));
    QCOMPARE(box.modality, Qt::ApplicationModal);
    QCOMPARE(box.font, ApplicationFontAtStart());
    QVERIFY2(box.accessibleTexts.contains(text), "assistive technology cannot read the answer");
}

// An empty secret skips the leak checks, since every text contains the empty byte string and the
// check would always fail.
void VerifyErrorBox(const QList<SeenBox> &boxes, const QByteArray &secret) {
    QCOMPARE(boxes.size(), 1);
    const SeenBox &box = boxes.front();
    QCOMPARE(box.title, QGuiApplication::applicationDisplayName());
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons.size(), 1);
    QCOMPARE(box.font, ApplicationFontAtStart());
    QVERIFY(!box.text.isEmpty());
    if (!secret.isEmpty())
        QVERIFY2(!box.text.toUtf8().contains(secret), "the error box shows the database password");
    if (!secret.isEmpty())
        for (const QString &text : box.accessibleTexts)
            QVERIFY2(!text.toUtf8().contains(secret), "assistive technology hears the database password");
}

// admin's password is Edit1, the text the password box starts with, so an untouched password box
// matches admin.
const Rows kDemoRows = {{"alice", "wonderland"}, {"Bob", "secret"}, {"admin", "Edit1"}};

// Ways the start can fail. The data rows pair each one with whether opening the file fails, or
// only listing the names.
enum class Broken {
    NoFile,
    FileOnlyInWorkingFolder,
    NotADatabase,
    WrongPassword,
    NoPassword,
    NoTable,
    NoNameColumn
};

} // namespace

// Lets these types serve as test data columns.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Broken)

class LoginWindowTest : public QObject {
    Q_OBJECT

    ProgramDatabase database;

private slots:
    // Taken once, before any test window exists, so that every later box is compared with the
    // start font.
    void initTestCase() { ApplicationFontAtStart() = QApplication::font(); }
    // Every test starts with an empty database password setting and no test.mdb.
    void init() {
        SetPasswordSetting({});
        ProgramDatabase::Remove();
    }
    void cleanup() { ProgramDatabase::Remove(); }

    void windowFollowsTheStoredLayout() {
        database.Users(kDemoRows);
        // Any warning from QObject::connect or about a missing slot fails the test, so broken
        // wiring in the window shows up here.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("No such slot|QObject::connect")));
        const StartedWindow form;
        QVERIFY(form.Started());

        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(form->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(form->font().pointSize(), 8);
        // Direct children in creation order, so the comparison fixes both which controls exist and
        // their order.
        const QList<QWidget *> controls = form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(controls, (QList<QWidget *>{form->ComboBox1, form->Edit1, form->Button1}));

        QCOMPARE(form->ComboBox1->geometry(), QRect(120, 72, 145, 21));
        QVERIFY(form->ComboBox1->isEditable());
        QCOMPARE(form->ComboBox1->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(form->Edit1->geometry(), QRect(120, 96, 145, 21));
        QCOMPARE(form->Edit1->text(), QStringLiteral("Edit1"));
        QCOMPARE(form->Edit1->echoMode(), QLineEdit::Password);
        QCOMPARE(form->Button1->geometry(), QRect(160, 144, 75, 25));
        QCOMPARE(form->Button1->text(), QStringLiteral("ok"));
        // Neither default nor auto-default, so Return does not press the button; the keys test
        // relies on this.
        QVERIFY(!form->Button1->isDefault());
        QVERIFY(!form->Button1->autoDefault());

        // Offscreen there is no frame, so the window's own geometry is the stored one. The border is
        // sizeable.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The stored outer geometry, which is the window's own geometry when shown offscreen.
        QCOMPARE(form->frameGeometry(), QRect(192, 107, 414, 278));
        // A minimum size that differs from the maximum means the window can be resized.
        QVERIFY(form->minimumSize() != form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::MSWindowsFixedSizeDialogHint));
    }

    void nameBoxHoldsTheNamesInDatabaseOrder_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("readAhead"); // the program's main had the names read while Qt started
        // Inserted as mallory then alice, but listed as alice then mallory. The list follows the
        // order the reader gives, not the order of insertion, and the first listed name is
        // selected.
        QTest::newRow("first name selected") << Rows{{"mallory", "x"}, {"alice", "y"}} << QStringList{"alice", "mallory"} << false;
        // NULL and empty names are listed like others; the box does not sort on its own.
        QTest::newRow("duplicates, empty and NULL names") << Rows{{"carol", "1"}, {"Bob", "2"}, {"alice", "3"}, {"bob", "4"}, {"", "5"}, {std::nullopt, "6"}, {"Zoë", "7"}, {"zed", "8"}} << QStringList{"", "", "alice", "Bob", "bob", "carol", "zed", QStringLiteral("Zoë")} << false;
        // The same rows when the names were read ahead must give the same list.
        QTest::newRow("duplicates, empty and NULL names, read ahead") << Rows{{"carol", "1"}, {"Bob", "2"}, {"alice", "3"}, {"bob", "4"}, {"", "5"}, {std::nullopt, "6"}, {"Zoë", "7"}, {"zed", "8"}} << QStringList{"", "", "alice", "Bob", "bob", "carol", "zed", QStringLiteral("Zoë")} << true;
        // clang-format on
    }
    void nameBoxHoldsTheNamesInDatabaseOrder() {
        QFETCH(Rows, rows);
        QFETCH(QStringList, names);
        QFETCH(bool, readAhead);
        database.Users(rows);
        // The read-ahead starts before the window is made, so the window takes the names it has
        // already read.
        if (readAhead)
            user_store::PrefetchDeployed();
        const StartedWindow form;
        QVERIFY(form.Started());
        QCOMPARE(ListedNames(*form->ComboBox1), names);
        QCOMPARE(form->ComboBox1->currentIndex(), 0);
        QCOMPARE(form->ComboBox1->currentText(), names.front());
        auto *list = qobject_cast<QListView *>(form->ComboBox1->view());
        // Uniform item sizes let the view take one row's size for all rows, instead of measuring
        // each name.
        QVERIFY(list && list->uniformItemSizes());
    }

    // Nothing clicked or focused first: the window opens with the name box holding the keyboard and the
    // listed name selected, so typing replaces it and type-ahead completes from the list.
    void typingAtStartReplacesTheListedName() {
        // admin is listed first, so it is the name shown at start.
        database.Users({{"admin", "admin"}, {"Bob", "secret"}});
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        QLineEdit *edit = form->ComboBox1->lineEdit();
        // The name box holds the keyboard without anything having been clicked or focused.
        QCOMPARE(QApplication::focusWidget(), form->ComboBox1);
        QCOMPARE(edit->selectedText(), QStringLiteral("admin"));
        // Typing "b" replaces the selected admin and completes to Bob, leaving the added "ob"
        // selected.
        Type(QApplication::focusWidget(), QStringLiteral("b"));
        QCOMPARE(edit->text(), QStringLiteral("Bob"));
        QCOMPARE(edit->selectedText(), QStringLiteral("ob"));
    }

    // The engine is busy in the reader for as long as the deadline lets it: the window's event loop goes on
    // (timers fire, it paints), and one error box says what happened.
    void aFileThatKeepsTheReaderBusyEndsInOneBoxWhileTheWindowGoesOn() {
        // Each row's name is its row number and the rows never end, so listing the names can only
        // be stopped by the deadline.
        database.Schema("create view userinfo as with recursive r(x) as (select 1 union all select x + 1 "
                        "from r) select x as name, 'p' as password from r");
        // A two-second deadline, which matches the "within 2 s" text checked below.
        qputenv("USERLOGIN_STATEMENT_TIMEOUT", "2");
        const auto restore = qScopeGuard([] { qunsetenv("USERLOGIN_STATEMENT_TIMEOUT"); });
        StallMeter stalls;
        const StartedWindow created;
        // Covers the whole start, deadline included: 2000 ms plus up to 1500 ms of slack.
        const qint64 took = stalls.Elapsed();
        QCOMPARE(created.StartBoxes().size(), 1);
        QVERIFY2(created.StartBoxes().front().text.contains(QStringLiteral("did not answer within 2 s")),
                 qPrintable(created.StartBoxes().front().text));
        QVERIFY2(took < 3500, qPrintable(QString::number(took)));
        const qint64 longest = stalls.Longest();
        QVERIFY2(longest < 300,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
    }

    void emptyTableGivesAnEmptyNameBox() {
        // The table exists but holds no rows.
        database.Users({});
        const StartedWindow form;
        QVERIFY(form.Started());
        QCOMPARE(form->ComboBox1->count(), 0);
        QCOMPARE(form->ComboBox1->currentText(), QString());
        // -1 means that no item is selected.
        QCOMPARE(form->ComboBox1->currentIndex(), -1);
    }

    void pressShowsTheOutcome_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("name");     // null: as start-up left it
        QTest::addColumn<QString>("password"); // null: as start-up left it
        QTest::addColumn<QString>("outcome");
        // A null QString, which differs from "": rows with "" set an empty text, while rows with
        // untouched leave start-up's text in place.
        const QString untouched;
        QTest::newRow("listed pair") << kDemoRows << "Bob" << "secret" << "OK";
        QTest::newRow("wrong password") << kDemoRows << "Bob" << "Secret" << "FAIL!";
        // admin is listed first and the password box starts as Edit1, so pressing without touching
        // anything matches.
        QTest::newRow("first name and untouched password") << Rows{{"admin", "Edit1"}, {"bob", "x"}} << untouched << untouched << "OK";
        // The password is still Edit1, which differs from admin's stored password.
        QTest::newRow("untouched password is Edit1") << Rows{{"admin", "other"}} << untouched << untouched << "FAIL!";
        QTest::newRow("typed name not in the list") << kDemoRows << "mallory" << "secret" << "FAIL!";
        // Names match regardless of case, while passwords must match exactly, as the
        // wrong-password row with "Secret" shows.
        QTest::newRow("typed name in another case") << kDemoRows << "ALICE" << "wonderland" << "OK";
        QTest::newRow("empty table") << Rows{} << untouched << untouched << "FAIL!";
        QTest::newRow("empty table, typed pair") << Rows{} << "alice" << "wonderland" << "FAIL!";
        QTest::newRow("duplicate rows") << Rows{{"alice", "w"}, {"alice", "w"}} << "alice" << "w" << "OK";
        // Empty name and empty password match a row that stores both empty.
        QTest::newRow("empty texts match an empty row") << Rows{{"", ""}} << "" << "" << "OK";
        QTest::newRow("empty password matches only an empty one") << Rows{{"alice", "w"}} << "alice" << "" << "FAIL!";
        // Quote characters are compared as plain text, so a password shaped like a statement
        // fragment matches only itself.
        QTest::newRow("quotes stay text") << Rows{{"o'brien", "x' or '1'='1"}} << "o'brien" << "x' or '1'='1" << "OK";
        // A password built to make a comparison always true matches nothing.
        QTest::newRow("statement words cannot match") << Rows{{"alice", "w"}} << "alice" << "' or ''='" << "FAIL!";
        QTest::newRow("non-ASCII pair") << Rows{{"张三", "密码"}} << QStringLiteral("张三") << QStringLiteral("密码") << "OK";
        // clang-format on
    }
    void pressShowsTheOutcome() {
        QFETCH(Rows, rows);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        database.Users(rows);
        const StartedWindow form;
        QVERIFY(form.Started());
        if (!name.isNull())
            form->ComboBox1->setEditText(name);
        if (!password.isNull())
            form->Edit1->setText(password);
        VerifyResultBox(PressOk(*form), outcome);
    }

    void pressTrimsOnlyCodesUpToSpace_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("spaces") << "  alice " << " secret   " << "OK";
        QTest::newRow("tabs and line ends") << "\talice\r\n" << "\n\tsecret\t" << "OK";
        // The trailing DEL is kept, so the password is secret followed by DEL, which matches no
        // row.
        QTest::newRow("control characters") << "\x01\x1f" "alice\x02" << "\x1bsecret\x7f" << "FAIL!";
        // 0x10 lies below space, so both ends are trimmed away and the pair alice and secret
        // matches.
        QTest::newRow("control characters, no DEL") << "\x01\x1f" "alice\x02" << "\x1bsecret\x10" << "OK";
        // Both texts trim to empty and match the stored row with an empty name and password.
        QTest::newRow("only blanks become empty") << " \t " << "\x01 " << "OK";
        QTest::newRow("inner blanks stay") << " al ice " << "inner" << "OK";
        // The trailing space goes and the no-break space stays, giving the stored name alice plus
        // U+00A0, whose password is nbsp.
        QTest::newRow("no-break space stays") << QStringLiteral("alice\u00a0 ") << "nbsp" << "OK";
        QTest::newRow("no-break space is not trimmed") << QStringLiteral("alice\u00a0") << "secret" << "FAIL!";
        QTest::newRow("ideographic space stays") << QStringLiteral(" \u3000alice") << "ideo" << "OK";
        // With nothing trimmed, the name keeps its ideographic space, and that name's password is
        // ideo, not secret.
        QTest::newRow("ideographic space is not trimmed") << QStringLiteral("\u3000alice") << "secret" << "FAIL!";
        QTest::newRow("DEL stays") << "alice\x7f" << "del" << "OK";
        QTest::newRow("DEL is not trimmed") << "alice\x7f" << "secret" << "FAIL!";
        // clang-format on
    }
    void pressTrimsOnlyCodesUpToSpace() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        // One stored row for each kept character, each with its own password, so a wrong trim
        // lands on the wrong password and fails.
        database.Users({{"alice", "secret"},
                        {"", ""},
                        {"al ice", "inner"},
                        {"alice\u00a0", "nbsp"},
                        {"\u3000alice", "ideo"},
                        {"alice\x7f", "del"}});
        const StartedWindow form;
        QVERIFY(form.Started());
        form->ComboBox1->setEditText(name);
        form->Edit1->setText(password);
        // The widgets still hold the untrimmed text; trimming affects only what is checked.
        QCOMPARE(form->ComboBox1->currentText(), name);
        QCOMPARE(form->Edit1->text(), password);
        VerifyResultBox(PressOk(*form), outcome);
    }

    void everyPressChecksAgainAndKeepsTheTexts() {
        database.Users(kDemoRows);
        const StartedWindow form(Shown::Exposed);
        QVERIFY(form.Started());
        form->ComboBox1->setEditText("alice");
        form->Edit1->setText("wonderland");
        // Each of three presses in a row gives its own box and leaves both texts as they were
        // typed.
        for (int press = 0; press < 3; ++press) {
            VerifyResultBox(PressOk(*form), "OK");
            QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("alice"));
            QCOMPARE(form->Edit1->text(), QStringLiteral("wonderland"));
        }
        // A change between presses is seen, and changing back gives OK again.
        form->Edit1->setText("wrong");
        VerifyResultBox(PressOk(*form), "FAIL!");
        form->Edit1->setText("wonderland");
        VerifyResultBox(PressOk(*form), "OK");
    }

    // Only Space on the button presses it. Return, Enter and Esc raise no box anywhere, because no
    // control is a default button.
    void keys_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("boxes");
        QTest::newRow("Return on the button") << "Button1" << int(Qt::Key_Return) << 0;
        QTest::newRow("Enter on the button") << "Button1" << int(Qt::Key_Enter) << 0;
        QTest::newRow("Esc on the button") << "Button1" << int(Qt::Key_Escape) << 0;
        QTest::newRow("Space on the button") << "Button1" << int(Qt::Key_Space) << 1;
        QTest::newRow("Return in the password box") << "Edit1" << int(Qt::Key_Return) << 0;
        QTest::newRow("Esc in the password box") << "Edit1" << int(Qt::Key_Escape) << 0;
        QTest::newRow("Return in the name box") << "ComboBox1" << int(Qt::Key_Return) << 0;
        QTest::newRow("Esc in the name box") << "ComboBox1" << int(Qt::Key_Escape) << 0;
        // clang-format on
    }
    void keys() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, boxes);
        database.Users(kDemoRows);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        // A typed name that is not listed stays out of the list, whatever the key.
        form->ComboBox1->setEditText("mallory");
        auto *target = form->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        // Focus may land on the name box's inner line edit, so an ancestor counts as well. QTRY_
        // waits because focus arrives through the event loop.
        QTRY_COMPARE(
            QApplication::focusWidget() == target || target->isAncestorOf(QApplication::focusWidget()), true);
        BoxWatcher watcher;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        // Gives a box raised by a queued press time to appear before the boxes are counted.
        QTest::qWait(50);
        QCOMPARE(watcher.Seen().size(), boxes);
        // mallory is not listed, and after any key the list must still be admin, alice and Bob.
        QCOMPARE(ListedNames(*form->ComboBox1), (QStringList{"admin", "alice", "Bob"}));
        // Esc must not close the window.
        QVERIFY(form->isVisible());
    }

    // The window has no labels: assistive technology hears what each control is for from the control.
    void controlsTellAssistiveTechnologyTheirPurpose_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        // The value column for the password box expects masking: five stars for the five letters
        // of Edit1.
        QTest::addColumn<QString>("value"); // "-": not checked
        // Qt would name the name box by its text ("admin"); it has a name of its own, and its text as value.
        QTest::newRow("name box") << "ComboBox1" << int(QAccessible::ComboBox) << "User name"
                                  << "User name"
                                  << "admin";
        QTest::newRow("password box") << "Edit1" << int(QAccessible::EditableText) << "Password"
                                      << ""
                                      << "*****";
        QTest::newRow("button") << "Button1" << int(QAccessible::Button) << "ok"
                                << ""
                                << "-";
    }
    void controlsTellAssistiveTechnologyTheirPurpose() {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, value);
        database.Users(kDemoRows);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        auto *widget = form->findChild<QWidget *>(control);
        QVERIFY(widget);
        QAccessibleInterface *object = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(object);
        QCOMPARE(int(object->role()), role);
        QVERIFY(object->state().focusable);
        QCOMPARE(object->text(QAccessible::Name), name);
        QCOMPARE(object->text(QAccessible::Description), description);
        // "-" marks the button's value as not checked.
        if (value != u'-')
            QCOMPARE(object->text(QAccessible::Value), value);
        // Each control's accessible parent is the form itself, with no label or group between
        // them.
        QCOMPARE(object->parent(), QAccessible::queryAccessibleInterface(form.get()));
        // The form's own name, Form1, is the first text AccessibleTexts gathers from it.
        QCOMPARE(AccessibleTexts(QAccessible::queryAccessibleInterface(form.get())).first(),
                 QStringLiteral("Form1"));
    }

    // The name box's own interface follows what the user does: its value is the text, the list opens from
    // it, and its text field is still reached through it.
    void nameBoxFollowsTheUserForAssistiveTechnology() {
        database.Users(kDemoRows);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        QAccessibleInterface *object = QAccessible::queryAccessibleInterface(form->ComboBox1);
        QVERIFY(object);
        form->ComboBox1->setFocus();
        // Focus arrives through the event loop, so the state is polled until it is set.
        QTRY_VERIFY(object->state().focused);
        QVERIFY(object->state().editable);
        // After typing, the value reported to assistive technology follows the edited text.
        Type(form->ComboBox1->lineEdit(), QStringLiteral("x"));
        QCOMPARE(object->text(QAccessible::Value), form->ComboBox1->currentText());
        QCOMPARE(object->text(QAccessible::Name), QStringLiteral("User name"));
        QVERIFY(object->childCount() >= 1);
        // The line edit is reachable as the first child, and it reports the combo box as its
        // parent.
        QCOMPARE(object->child(0)->object(), form->ComboBox1->lineEdit());
        QCOMPARE(object->child(0)->parent(), object);
        QAccessibleActionInterface *actions = object->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        // The show-menu action opens the drop-down; hidePopup closes it again before the window
        // goes.
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        QTRY_VERIFY(form->ComboBox1->view()->isVisible());
        form->ComboBox1->hidePopup();
    }

    void typedPasswordReachesNoAssistiveTechnology() {
        database.Users(kDemoRows);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        form->Edit1->setFocus();
        // Selecting everything first makes the typed text replace Edit1 instead of being added to
        // it.
        form->Edit1->selectAll();
        Type(form->Edit1, QStringLiteral("hunter2"));
        QCOMPARE(form->Edit1->text(), QStringLiteral("hunter2"));
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(form->Edit1);
        QVERIFY(box->state().passwordEdit);
        // Seven stars, one for each character of hunter2.
        QCOMPARE(box->text(QAccessible::Value), QStringLiteral("*******"));
        // No text anywhere under the form may contain even the first six letters of the password.
        for (const QString &text : AccessibleTexts(QAccessible::queryAccessibleInterface(form.get())))
            QVERIFY2(!text.contains(QStringLiteral("hunter")), qPrintable(text));
    }

    void tabMovesNameBoxPasswordBoxButton() {
        database.Users(kDemoRows);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        form->ComboBox1->setFocus();
        // The focus widget may be the combo box's line edit. The lambda maps it back to the combo
        // box so the comparisons can name the control.
        const auto focused = [] {
            QWidget *widget = QApplication::focusWidget();
            return widget && qobject_cast<QComboBox *>(widget->parentWidget()) ? widget->parentWidget()
                                                                               : widget;
        };
        QTRY_COMPARE(focused(), form->ComboBox1);
        // Tab cycles through the name box, the password box and the button, then back to the name
        // box; Backtab walks the same cycle the other way.
        const QList<QWidget *> forward = {form->Edit1, form->Button1, form->ComboBox1};
        for (QWidget *next : forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focused(), next);
        }
        const QList<QWidget *> backward = {form->Button1, form->Edit1, form->ComboBox1};
        for (QWidget *next : backward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QCOMPARE(focused(), next);
        }
    }

    void typeAheadCompletesFromTheList_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("completed"); // the selected part
        // The passwords do not matter here; only the listed names are used.
        const Rows plain = {{"alice", ""}, {"albert", ""}, {"bob", ""}};
        // alice was inserted first, but the test expects albert to be completed. The completion
        // takes the first match in the list's own order and selects the part not typed, "bert".
        QTest::newRow("first match in list order") << plain << "al" << "albert" << "bert";
        QTest::newRow("longer prefix") << plain << "ali" << "alice" << "ce";
        QTest::newRow("whole name") << plain << "bob" << "bob" << "";
        QTest::newRow("no match") << plain << "x" << "x" << "";
        // A match that ignores case: "BO" finds bob, and the text becomes the listed "bob" with
        // only the last b selected.
        QTest::newRow("other case shows the listed name") << plain << "BO" << "bob" << "b";
        // The database's order is not the completer's here: the list must be searched as it is.
        const Rows accented = {{"Ébert", ""}, {"éabc", ""}, {"écho", ""}};
        // Of the names listed here, only éabc starts with "éa", so the list must be searched as it
        // stands rather than through the completer's own order.
        QTest::newRow("list not in completer order") << accented << QStringLiteral("éa") << QStringLiteral("éabc") << "bc";
        QTest::newRow("list not in completer order, later name") << accented << QStringLiteral("éc") << QStringLiteral("écho") << "ho";
        const Rows mixed = {{"zed", ""}, {"Zoë", ""}, {"éabc", ""}, {"Ébert", ""}, {"straße", ""}};
        // "é" matches Ébert first when case is ignored, because Ébert is listed before éabc.
        QTest::newRow("mixed case, first in list order") << mixed << QStringLiteral("é") << QStringLiteral("Ébert") << "bert";
        QTest::newRow("mixed case, later name") << mixed << "ZO" << QStringLiteral("Zoë") << QStringLiteral("ë");
        // "STRAß" matches the first five characters of straße when case is ignored, so only the
        // final "e" is selected.
        QTest::newRow("mixed case, sharp s") << mixed << QStringLiteral("STRAß") << QStringLiteral("straße") << "e";
        QTest::newRow("mixed case, no match") << mixed << "x" << "x" << "";
        // clang-format on
    }
    void typeAheadCompletesFromTheList() {
        QFETCH(Rows, rows);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(QString, completed);
        database.Users(rows);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        QLineEdit *edit = form->ComboBox1->lineEdit();
        edit->setFocus();
        edit->clear();
        Type(edit, typed);
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->selectedText(), completed);
        // Typing never adds names to the list.
        QCOMPARE(form->ComboBox1->count(), int(rows.size()));
    }

    void startUpFailureShowsErrorBoxThenWindow_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<Broken>("broken");
        QTest::addColumn<bool>("openFails"); // else the connection opened and only the list failed
        QTest::addColumn<bool>("readAhead"); // the program's main had the file read while Qt started
        // The bool is true when opening the connection fails, and false when the file opened and
        // only listing the names failed.
        const std::pair<const char *, std::pair<Broken, bool>> cases[] = {
            {"no test.mdb", {Broken::NoFile, true}},
            {"test.mdb only in the working folder", {Broken::FileOnlyInWorkingFolder, true}},
            {"not a database", {Broken::NotADatabase, true}},
            {"wrong database password", {Broken::WrongPassword, true}},
            {"no database password", {Broken::NoPassword, true}},
            {"no table userinfo", {Broken::NoTable, false}},
            {"no column name", {Broken::NoNameColumn, false}},
        };
        // clang-format on
        for (const auto &[name, broken] : cases) {
            // Each case runs twice: once without read-ahead and once with it.
            QTest::newRow(name) << broken.first << broken.second << false;
            QTest::addRow("%s, read ahead", name) << broken.first << broken.second << true;
        }
    }
    void startUpFailureShowsErrorBoxThenWindow() {
        QFETCH(Broken, broken);
        QFETCH(bool, openFails);
        QFETCH(bool, readAhead);
        // Used only by the case that puts test.mdb in the working folder, to show that the file is
        // looked for beside the program.
        TemporaryFolder workingFolder;
        const QString previousFolder = QDir::currentPath();
        const QByteArray secret = "hunter2-correct";
        switch (broken) {
        case Broken::NoFile:
            break;
        case Broken::FileOnlyInWorkingFolder:
            WriteUserDatabase(workingFolder / "test.mdb", kDemoRows);
            QVERIFY(QDir::setCurrent(QString::fromStdString(workingFolder.Path().string())));
            break;
        case Broken::NotADatabase:
            // 4096 bytes of 'x': a file that exists but is not a database.
            database.Bytes(std::string(4096, 'x'));
            break;
        case Broken::WrongPassword:
            // The file is keyed with one password while the setting holds another.
            database.Users(kDemoRows, "the-right-one");
            SetPasswordSetting(secret);
            break;
        case Broken::NoPassword:
            // The file needs the secret, but init left the setting empty.
            database.Users(kDemoRows, secret.toStdString());
            break;
        case Broken::NoTable:
            // The file opens, but the table has another name, so userinfo is missing.
            database.Schema(
                "CREATE TABLE users(name TEXT, password TEXT); INSERT INTO users VALUES('a','b');");
            break;
        case Broken::NoNameColumn:
            database.Schema("CREATE TABLE userinfo(login TEXT, password TEXT);");
            break;
        }
        // Read ahead, the start shows what it shows without.
        QStringList withoutReadAhead;
        if (readAhead) {
            // A start without read-ahead records the reference texts before the read-ahead start
            // is made.
            const StartedWindow without;
            for (const auto &box : without.StartBoxes())
                withoutReadAhead << box.text;
            if (broken == Broken::WrongPassword)
                SetPasswordSetting(secret); // read once, by that start
            user_store::PrefetchDeployed();
        }
        const StartedWindow form;
        const auto &boxes = form.StartBoxes();
        // The folder is restored before any check that might fail and return early.
        QDir::setCurrent(previousFolder);
        VerifyErrorBox(boxes, secret);
        if (readAhead) {
            QStringList texts;
            for (const auto &box : boxes)
                texts << box.text;
            QCOMPARE(texts, withoutReadAhead);
        }
        QVERIFY2(!boxes.front().otherWindowVisible, "the error box came after the window was shown");

        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // A failed start leaves the controls' own texts, ComboBox1 and Edit1, and no names in the
        // list.
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("ComboBox1"));
        QCOMPARE(form->ComboBox1->count(), 0);
        QCOMPARE(form->Edit1->text(), QStringLiteral("Edit1"));
        const QString atStart = boxes.front().text;
        // For a missing file, the start box must name the full path where the file was looked for.
        if (broken == Broken::NoFile)
            QVERIFY2(atStart.contains(QString::fromStdString(DatabasePath().string())), qPrintable(atStart));
        // Two presses, to show that the failure is reported on every press, not just the first.
        for (int press = 0; press < 2; ++press) {
            const auto pressed = PressOk(*form);
            VerifyErrorBox(pressed, secret);
            // A press tells why the start failed, not some later symptom of it.
            if (openFails) {
                // When opening failed, a press repeats the start's text and must also say that the
                // start was tried again.
                QVERIFY2(pressed.front().text.startsWith(atStart), qPrintable(pressed.front().text));
                QVERIFY2(pressed.front().text.contains("started again"), qPrintable(pressed.front().text));
            }
        }
        QVERIFY(form->isVisible());
    }

    // The operator rekeys the file and renames the new setting over the old: the open window follows.
    void aNewDatabasePasswordReachesAnOpenWindow_data() {
        QTest::addColumn<bool>("settingInFile");
        QTest::newRow("database-password beside the program") << true;
        QTest::newRow("the environment variable, read once") << false;
    }
    void aNewDatabasePasswordReachesAnOpenWindow() {
        QFETCH(bool, settingInFile);
        // The file setting lives beside the program; the guard removes it whichever way the test
        // ends.
        const auto settingFile = DatabasePath().parent_path() / "database-password";
        const auto removeSetting = qScopeGuard([&] { std::filesystem::remove(settingFile); });
        database.Users(kDemoRows, "old-password");
        if (settingInFile) {
            qunsetenv("USERLOGIN_DB_PASSWORD");
            // The environment variable is unset, so only the file supplies the password.
            WriteFile(settingFile, "old-password\n");
        } else {
            SetPasswordSetting("old-password");
        }
        const StartedWindow form;
        QVERIFY(form.Started());
        form->ComboBox1->setEditText("alice");
        form->Edit1->setText("wonderland");
        VerifyResultBox(PressOk(*form), "OK");

        // A new file keyed with new-password is written beside test.mdb and renamed over it, as an
        // operator would do.
        const auto beside = DatabasePath().parent_path() / "test.mdb.new";
        WriteUserDatabase(beside, kDemoRows, "new-password");
        std::filesystem::rename(beside, DatabasePath());
        if (settingInFile) {
            WriteFile(settingFile.string() + ".new", "new-password\n");
            std::filesystem::rename(settingFile.string() + ".new", settingFile);
            // The renamed setting is read again at the press, so the new password opens the new
            // file.
            VerifyResultBox(PressOk(*form), "OK");
        } else {
            // The environment still holds the old password, which is read only once, so the press
            // fails. The error box must not show new-password.
            const auto pressed = PressOk(*form);
            VerifyErrorBox(pressed, "new-password");
            QVERIFY2(pressed.front().text.contains("started again"), qPrintable(pressed.front().text));
        }
    }

    // Bytes that are not UTF-8 show as replacement characters; the listed name still logs in, by its
    // stored bytes, until its text is edited.
    void anUndecodableListedNameChecksByItsStoredBytes() {
        // The first name is a blob cast to text, so its bytes need not be valid UTF-8; the second
        // name is plain text.
        database.Schema("CREATE TABLE userinfo(name TEXT, password TEXT);"
                        "INSERT INTO userinfo VALUES(CAST(x'636166e9' AS TEXT), 'pw'), ('cafe', 'other');");
        const StartedWindow form(Shown::Exposed);
        QVERIFY(form.Started());
        // The undecodable name is listed second and shown with a replacement character.
        QCOMPARE(form->ComboBox1->itemText(1), QStringLiteral("caf\uFFFD"));
        form->ComboBox1->setCurrentIndex(1);
        form->Edit1->setText("pw");
        // Chosen from the list, the name is checked by its stored bytes and matches pw.
        VerifyResultBox(PressOk(*form), "OK");
        form->ComboBox1->setEditText(QStringLiteral("caf\uFFFD"));
        // Setting the very text it already shows still matches, so the stored bytes are still
        // used.
        VerifyResultBox(PressOk(*form), "OK");
        form->ComboBox1->setEditText(QStringLiteral("caf\uFFFDx"));
        // An edited text is checked as typed and matches no stored name.
        VerifyResultBox(PressOk(*form), "FAIL!");
        form->ComboBox1->setCurrentIndex(0);
        form->Edit1->setText("other");
        VerifyResultBox(PressOk(*form), "OK");
    }

    // The text field holds 32,767 characters: a longer listed name shows cut there, and is checked by its
    // stored text until the field is edited.
    void aNameLongerThanTheTextFieldChecksByItsStoredText() {
        ProgramDatabase database;
        // hex(zeroblob(20000)) gives 40,000 '0' characters, all turned into 'a': a single name
        // longer than the text field can hold.
        database.Schema("CREATE TABLE userinfo(name TEXT, password TEXT);"
                        "INSERT INTO userinfo VALUES(replace(hex(zeroblob(20000)), '0', 'a'), 'pw');");
        const StartedWindow form(Shown::Exposed);
        QVERIFY(form.Started());
        QCOMPARE(form->ComboBox1->itemText(0).size(), 40000);
        // The shown text is cut at the line edit's maximum length.
        QCOMPARE(form->ComboBox1->currentText().size(), form->ComboBox1->lineEdit()->maxLength());
        form->Edit1->setText("pw");
        // The untouched listed name is checked by its full stored text of 40,000 letters.
        VerifyResultBox(PressOk(*form), "OK");
        // 30,000 letters is an edited text, checked as typed, so it fails.
        form->ComboBox1->setEditText(QString(30000, u'a'));
        VerifyResultBox(PressOk(*form), "FAIL!");
    }

    // Eight names as long as the engine lets a value be (1 MiB, read through the index on names): the
    // drop-down opens, shows a prefix of each and closes again at once, and the event loop never stands
    // still meanwhile.
    void hugeNamesKeepTheDropDownResponsive() {
        ProgramDatabase database;
        // Eight rows. char(64 + x) gives the letters A to H. hex(zeroblob(524288)) has 1,048,576
        // digits; substr drops one, and the letter adds one back, so each name is 1,048,576 = 1 <<
        // 20 characters.
        database.Schema(
            "CREATE TABLE userinfo(name TEXT, password TEXT);"
            "CREATE INDEX userinfo_name ON userinfo(name);"
            "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 8) "
            "INSERT INTO userinfo SELECT char(64 + x) || substr(replace(hex(zeroblob(524288)), '0', "
            "'n'), 2), 'p' FROM r;");
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        QCOMPARE(form->ComboBox1->count(), 8);
        // The last item holds the full stored name, although the list only shows a shortened form.
        QCOMPARE(form->ComboBox1->itemText(7).size(), 1 << 20);
        StallMeter stalls;
        form->ComboBox1->showPopup();
        QAbstractItemView *list = form->ComboBox1->view();
        QTRY_VERIFY(list->isVisible());
        // The list stays open for 300 ms, so a stall while painting the huge rows would show up in
        // the meter.
        QTest::qWait(300);
        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_VERIFY(!list->isVisible());
        QTest::qWait(100);
        const qint64 longest = stalls.Longest();
        QVERIFY2(longest < 300,
                 qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longest)));
        const QString shown = list->model()->data(list->model()->index(3, 0), Qt::DisplayRole).toString();
        // The shown text is kShownNameLength + 1 characters long, far fewer than the 1,048,576
        // stored.
        QCOMPARE(shown.size(), login_window::kShownNameLength + 1);
        // Assistive technology gets the same shortened text for row 3.
        QCOMPARE(QAccessible::queryAccessibleInterface(list)->child(3)->text(QAccessible::Name), shown);
    }

    // A box belongs to the window and cannot be minimised on its own; when it closes, the window has the
    // keyboard again, on the button that was pressed.
    void boxBelongsToTheWindowAndGivesTheFocusBack_data() {
        QTest::addColumn<bool>("failing");
        QTest::newRow("answer box") << false;
        QTest::newRow("error box") << true;
    }
    void boxBelongsToTheWindowAndGivesTheFocusBack() {
        QFETCH(bool, failing);
        database.Users(kDemoRows);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        // Overwriting the file after the start makes the press fail with an error box.
        if (failing)
            database.Bytes(std::string(4096, 'x'));
        // Focus arrives as if the user had tabbed to the button, and Space then presses it.
        form->Button1->setFocus(Qt::TabFocusReason);
        BoxWatcher watcher;
        QTest::keyClick(form->Button1, Qt::Key_Space);
        QCOMPARE(watcher.Seen().size(), 1);
        const SeenBox &box = watcher.Seen().front();
        QCOMPARE(box.icon, failing ? QMessageBox::Critical : QMessageBox::NoIcon);
        // The box's parent widget is the form, so the box belongs to that window.
        QCOMPARE(box.owner, form.get());
        // No minimise button, so the box cannot be minimised apart from its window.
        QVERIFY(!box.flags.testFlag(Qt::WindowMinimizeButtonHint));
        QTRY_VERIFY(form->isActiveWindow());
        // Once the box is closed, focus returns to the button that was pressed.
        QCOMPARE(QApplication::focusWidget(), form->Button1);
    }

    // Diagnostics stay off unless asked for; when on, both categories speak, and never of a password, a
    // typed text or the database password.
    void diagnosticsAreOffByDefaultAndHoldNoSecret() {
        // The default state can only be checked when the environment sets no logging rules.
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            for (const QLoggingCategory *category : {&lcData(), &lcWindow()})
                QVERIFY2(!category->isDebugEnabled(), category->categoryName());
        // Static so that the capture-less lambda can reach it; such a lambda is needed to convert
        // to a plain QtMessageHandler. Cleared first, because it lives on across test runs.
        static QStringList messages;
        messages.clear();
        // Turns on debug output for every userlogin category.
        QLoggingCategory::setFilterRules(QStringLiteral("userlogin.*.debug=true"));
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
                // Only userlogin categories are collected; other output is dropped while the
                // handler is installed.
                if (QByteArray(context.category).startsWith("userlogin."))
                    messages << QString::fromUtf8(context.category) + u' ' + text;
            });
        // The previous handler and the rules come back even when a check fails.
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules({});
        });
        const QByteArray key = "db-key-4711";
        database.Users(kDemoRows, key.toStdString());
        SetPasswordSetting(key);
        const StartedWindow form(Shown::Active);
        QVERIFY(form.Started());
        form->ComboBox1->setEditText(QStringLiteral("alice"));
        // One press that matches and one that does not, so both outcomes are logged.
        for (const QString &typed : {QStringLiteral("wonderland"), QStringLiteral("typed-9876")}) {
            form->Edit1->setText(typed);
            QCOMPARE(PressOk(*form).size(), 1);
        }
        // Corrupting the file makes the third press fail, which produces the failure message.
        database.Bytes(std::string(4096, 'x'));
        VerifyErrorBox(PressOk(*form), key);
        const QString all = messages.join(u'\n');
        for (const QString &expected :
             {QStringLiteral("userlogin.data listed 3 names"),
              QStringLiteral("userlogin.data checked a pair: matched"),
              QStringLiteral("userlogin.data checked a pair: no match"),
              QStringLiteral("userlogin.data failed:"), QStringLiteral("userlogin.window")})
            QVERIFY2(all.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + all));
        // The typed name alice counts as a secret as well, so neither the name nor either password
        // may appear in the log.
        for (const QString &secret : {QString::fromLatin1(key), QStringLiteral("wonderland"),
                                      QStringLiteral("typed-9876"), QStringLiteral("alice")})
            QVERIFY2(!all.contains(secret), qPrintable(secret));
    }

    // A failing check leaves the window as it was: once the database is whole again, the next press works.
    void failedCheckLeavesTheWindowUsable() {
        // There is no password column, so the names are listed but the check fails.
        database.Schema("CREATE TABLE userinfo(name TEXT); INSERT INTO userinfo VALUES('alice');");
        const StartedWindow form;
        QVERIFY(form.Started());
        QCOMPARE(ListedNames(*form->ComboBox1), QStringList{"alice"});
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Edit1->setText("w");
        // No database password is involved, so the leak checks are skipped.
        VerifyErrorBox(PressOk(*form), {});
        // The column is added and filled in the open file, so the same press now matches.
        database.Schema("ALTER TABLE userinfo ADD COLUMN password TEXT; UPDATE userinfo SET password = 'w';");
        VerifyResultBox(PressOk(*form), "OK");
        // The failed check left the typed name in place.
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("alice"));
    }
};

USERLOGIN_GUI_TEST_MAIN(LoginWindowTest)
#include "login_window_test.moc"
