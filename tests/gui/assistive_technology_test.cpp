// What the name box and the password box give assistive technology, in the process: the events the
// platform's bridge would send on, and the interfaces it would read.
#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QtTest>

#include <memory>
#include <vector>

#include "gui_test_main.h"
#include "login_window/name_box_accessible.h"
#include "login_window/password_box_accessible.h"

namespace {

struct RecordedEvent {
    QObject *object;
    QAccessible::Event type;
    QString text; // what a text event carries, inserted and removed
};

std::vector<RecordedEvent> &Recorded() {
    static std::vector<RecordedEvent> events;
    return events;
}

// Stands where the platform's bridge would: installed before the boxes are made, so that the boxes'
// filtering passes its events here.
void Record(QAccessibleEvent *event) {
    QString text;
    if (event->type() == QAccessible::TextInserted)
        text = static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
    else if (event->type() == QAccessible::TextRemoved)
        text = static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved();
    else if (event->type() == QAccessible::TextUpdated)
        text = static_cast<QAccessibleTextUpdateEvent *>(event)->textRemoved() +
               static_cast<QAccessibleTextUpdateEvent *>(event)->textInserted();
    Recorded().push_back({event->object(), event->type(), text});
}

bool IsTextEvent(QAccessible::Event type) {
    return type == QAccessible::TextInserted || type == QAccessible::TextRemoved ||
           type == QAccessible::TextUpdated;
}

void Type(QWidget *widget, const QString &text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Rows made when asked for, counted: a list interface that walked them would show here.
class CountingNames : public QAbstractListModel {
public:
    explicit CountingNames(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        ++asked;
        return QStringLiteral("user%1").arg(index.row());
    }
    mutable int asked = 0;

private:
    int rows_;
};

} // namespace

class AssistiveTechnologyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QAccessible::installUpdateHandler(&Record);
        // Qt's widgets send their accessibility events only once the bridge is up.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
    }
    void init() { Recorded().clear(); }

    // What a user or the program does to the box; the password is in none of the events it causes.
    void passwordBoxEventsCarryMaskingOnly_data() {
        QTest::addColumn<int>("echoMode");
        QTest::addColumn<QString>("action");
        for (const auto &[mode, name] : {std::pair{QLineEdit::Password, "password"},
                                         std::pair{QLineEdit::PasswordEchoOnEdit, "echo on edit"},
                                         std::pair{QLineEdit::NoEcho, "no echo"}})
            for (const char *action : {"typed", "erased", "typed over", "set", "cleared", "pasted"})
                QTest::addRow("%s, %s", name, action) << int(mode) << QString::fromLatin1(action);
    }
    void passwordBoxEventsCarryMaskingOnly() {
        QFETCH(int, echoMode);
        QFETCH(QString, action);
        QWidget window;
        auto *box = new QLineEdit(QStringLiteral("Edit1"), &window);
        box->setEchoMode(QLineEdit::EchoMode(echoMode));
        box->setAccessibleName(QStringLiteral("Password"));
        login_window::MaskPasswordBoxForAssistiveTechnology(*box);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->setFocus();
        box->selectAll();
        const QString password = QStringLiteral("hunter2");
        Recorded().clear();
        if (action == u"typed") {
            Type(box, password);
        } else if (action == u"erased") {
            Type(box, password);
            QTest::keyClick(box, Qt::Key_Backspace);
            QTest::keyClick(box, Qt::Key_Home);
            QTest::keyClick(box, Qt::Key_Delete);
        } else if (action == u"typed over") {
            Type(box, password);
            box->setSelection(1, 3);
            Type(box, QStringLiteral("x"));
        } else if (action == u"set") {
            box->setText(password);
        } else if (action == u"cleared") {
            box->clear();
        } else {
            box->insert(password);
        }
        std::vector<RecordedEvent> textEvents;
        for (const RecordedEvent &event : Recorded())
            if (event.object == box && IsTextEvent(event.type))
                textEvents.push_back(event);
        QVERIFY2(!textEvents.empty(), "the box sent no text event: nothing here was checked");
        const QChar mask(
            char16_t(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box)));
        for (const RecordedEvent &event : textEvents)
            for (const QChar c : event.text)
                QVERIFY2(echoMode != QLineEdit::NoEcho && c == mask, qPrintable(event.text));

        // What the text interface reads agrees with what the box shows, character for character.
        QAccessibleInterface *object = QAccessible::queryAccessibleInterface(box);
        QVERIFY(object && object->textInterface());
        QAccessibleTextInterface *text = object->textInterface();
        const qsizetype shownLength = echoMode == QLineEdit::NoEcho ? 0 : box->text().size();
        QCOMPARE(text->characterCount(), shownLength);
        QCOMPARE(text->text(0, text->characterCount()), QString(shownLength, mask));
        QCOMPARE(object->text(QAccessible::Name), QStringLiteral("Password"));
        QVERIFY(object->state().passwordEdit);
        QCOMPARE(object->role(), QAccessible::EditableText);
        for (const auto kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
            QVERIFY(!object->text(kind).contains(QStringLiteral("hunter")) &&
                    !object->text(kind).contains(QStringLiteral("Edit1")));
    }

    // Caret and selection reach assistive technology as the box has them, in its own counting.
    void passwordBoxCaretAndSelectionFollowTheBox() {
        QWidget window;
        auto *box = new QLineEdit(&window);
        box->setEchoMode(QLineEdit::Password);
        login_window::MaskPasswordBoxForAssistiveTechnology(*box);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->setText(QStringLiteral("hunter2"));
        QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(box)->textInterface();
        QCOMPARE(text->cursorPosition(), 7);
        text->setSelection(0, 2, 5);
        QCOMPARE(box->selectionStart(), 2);
        QCOMPARE(box->selectionLength(), 3);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(2, 5));
        QCOMPARE(text->selectionCount(), 1);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(text->text(-1, 3), QString());
        QCOMPARE(text->text(3, 99), QString());
        QVERIFY(text->characterRect(0).isValid());
        QVERIFY(!text->characterRect(7).isValid());
    }

    // Only a box that hides its text is masked: a text field's events carry what is typed.
    void otherTextFieldsKeepTheirEvents() {
        QWidget window;
        auto *password = new QLineEdit(&window);
        password->setEchoMode(QLineEdit::Password);
        login_window::MaskPasswordBoxForAssistiveTechnology(*password);
        auto *name = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        name->setFocus();
        Recorded().clear();
        Type(name, QStringLiteral("alice"));
        QString inserted;
        for (const RecordedEvent &event : Recorded())
            if (event.object == name && event.type == QAccessible::TextInserted)
                inserted += event.text;
        QCOMPARE(inserted, QStringLiteral("alice"));
    }

    // The name box's list: one item per name, in the list's order, reached as Qt's own combo box interface
    // reaches it, and found again from its items.
    void nameBoxShowsItsListOfNames() {
        QWidget window;
        auto *box = new QComboBox(&window);
        box->setEditable(true);
        box->addItems({QStringLiteral("admin"), QStringLiteral("alice"), QStringLiteral("Bob")});
        box->setAccessibleName(QStringLiteral("User name"));
        login_window::GiveNameBoxItsOwnName(*box);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAccessibleInterface *object = QAccessible::queryAccessibleInterface(box);
        QCOMPARE(object->childCount(), 2);
        QCOMPARE(object->child(0)->object(), box->lineEdit());
        QAccessibleInterface *list = object->child(1);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->object(), box->view());
        QCOMPARE(list->parent(), object);
        QCOMPARE(object->indexOfChild(list), 1);
        QCOMPARE(object->indexOfChild(object->child(0)), 0);
        QStringList items;
        for (int i = 0; i < list->childCount(); ++i) {
            QCOMPARE(list->child(i)->role(), QAccessible::ListItem);
            items << list->child(i)->text(QAccessible::Name);
        }
        QCOMPARE(items, (QStringList{"admin", "alice", "Bob"}));
        QCOMPARE(object->child(2), nullptr);
        QCOMPARE(object->child(-1), nullptr);
    }

    // A million names: the box and its list answer with the rows asked for only, list closed or open.
    void nameBoxListMakesItemsOnlyWhenAsked() {
        constexpr int kRows = 1'000'000;
        QWidget window;
        auto *box = new QComboBox(&window);
        box->setEditable(true);
        // As the window has it: otherwise the drop-down measures every name before it opens.
        if (auto *view = qobject_cast<QListView *>(box->view()))
            view->setUniformItemSizes(true);
        auto *names = new CountingNames(kRows);
        box->setModel(names);
        login_window::GiveNameBoxItsOwnName(*box);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        names->asked = 0;
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(box)->child(1);
        QCOMPARE(list->childCount(), kRows);
        QCOMPARE(list->child(kRows - 1)->text(QAccessible::Name), QStringLiteral("user999999"));
        QVERIFY2(names->asked < 100, qPrintable(QString::number(names->asked)));
        box->showPopup();
        QTRY_VERIFY(box->view()->isVisible());
        QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("user0"));
        box->hidePopup();
        QVERIFY2(names->asked < 1000, qPrintable(QString::number(names->asked)));
    }
};

USERLOGIN_GUI_TEST_MAIN(AssistiveTechnologyTest)
#include "assistive_technology_test.moc"
