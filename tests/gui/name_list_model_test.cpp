// The name box's model over a packed name list: its rows as the box and the completer read them, and the
// sortedness check that chooses the completer's search, against QString's own compare.
#include <QCompleter>
#include <QStringListModel>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/query_backend.h"
#include "gui_test_main.h"
#include "login_window/name_list_model.h"
#include "user_store/name_list.h"

namespace {

using Names = std::vector<std::optional<std::string>>;

// A held result of one column "name", as the query hands it over; nullopt is NULL.
user_store::NameList List(const Names &names) {
    data::HeldResult result;
    result.columns = {"name"};
    for (const auto &name : names) {
        result.cellText += name.value_or("");
        result.cellEnds.push_back(result.cellText.size());
        result.cellNull.push_back(!name);
    }
    result.rowCount = names.size();
    return user_store::NameList(std::move(result));
}

QStringList Texts(const std::vector<std::string> &names) {
    QStringList texts;
    for (const auto &name : names)
        texts << QString::fromStdString(name);
    return texts;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<std::string>)

class NameListModelTest : public QObject {
    Q_OBJECT

private slots:
    void rowsShowTheStoredNamesInOrder() {
        const std::string withNul("a\0b", 3);
        NameListModel model(List({"alice", "", std::nullopt, "caf\xe9", "张三", withNul, "alice"}), nullptr);
        const QStringList shown = {"alice",
                                   "",
                                   "",
                                   QStringLiteral("caf\uFFFD"),
                                   QStringLiteral("张三"),
                                   QStringView(u"a\0b", 3).toString(),
                                   "alice"};
        QCOMPARE(model.rowCount(), int(shown.size()));
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            QCOMPARE(model.data(index, Qt::DisplayRole).toString(), shown[row]);
            // The completer matches on the edit role.
            QCOMPARE(model.data(index, Qt::EditRole).toString(), shown[row]);
            QVERIFY(!model.data(index, Qt::DecorationRole).isValid());
        }
        QCOMPARE(model.StoredName(3), std::string_view("caf\xe9"));
        QCOMPARE(model.StoredName(5), std::string_view(withNul));
        QVERIFY(!model.data(QModelIndex()).isValid());
        QVERIFY(!model.data(model.index(int(shown.size()))).isValid());
        QCOMPARE(model.rowCount(model.index(0)), 0);
    }

    void anEmptyListHasNoRows() {
        NameListModel model(List({}), nullptr);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(model.SortedForCompleter());
    }

    void theNameColumnIsFoundByNameInAnyCase() {
        data::HeldResult result;
        result.columns = {"id", "NAME"};
        result.cellText = "1alice2bob";
        result.cellEnds = {1, 6, 7, 10};
        result.cellNull = {false, false, false, false};
        result.rowCount = 2;
        const user_store::NameList names(std::move(result));
        QCOMPARE(names.Size(), std::size_t(2));
        QCOMPARE(names.Name(0), std::string_view("alice"));
        QCOMPARE(names.Name(1), std::string_view("bob"));
        data::HeldResult noName;
        noName.columns = {"login"};
        QVERIFY_THROWS_EXCEPTION(std::exception, user_store::NameList(std::move(noName)));
    }

    void sortednessFollowsQStringsCompare_data() {
        QTest::addColumn<std::vector<std::string>>("names");
        QTest::addColumn<bool>("sorted");
        // one row a line reads as a table
        // clang-format off
        QTest::newRow("one name") << std::vector<std::string>{"x"} << true;
        QTest::newRow("ascending without regard to case") << std::vector<std::string>{"alice", "Bob", "carol"} << true;
        QTest::newRow("ascending by code only") << std::vector<std::string>{"Bob", "alice"} << false;
        QTest::newRow("a prefix first") << std::vector<std::string>{"al", "alice"} << true;
        QTest::newRow("a prefix after") << std::vector<std::string>{"alice", "al"} << false;
        QTest::newRow("equal but for case") << std::vector<std::string>{"bob", "BOB", "Bob"} << true;
        QTest::newRow("empty names first") << std::vector<std::string>{"", "", "a"} << true;
        QTest::newRow("empty name after") << std::vector<std::string>{"a", ""} << false;
        // Folded to lower case, '_' comes before the letters; folded to upper case it would come after.
        QTest::newRow("underscore before letters") << std::vector<std::string>{"_x", "Alice"} << true;
        QTest::newRow("underscore after letters") << std::vector<std::string>{"alice", "_x"} << false;
        QTest::newRow("accents after ASCII") << std::vector<std::string>{"zed", "Ébert"} << true;
        QTest::newRow("accents before ASCII") << std::vector<std::string>{"Ébert", "zed"} << false;
        QTest::newRow("accented capital folds") << std::vector<std::string>{"éabc", "Ébert", "écho"} << true;
        QTest::newRow("accented capital out of place") << std::vector<std::string>{"Ébert", "éabc", "écho"} << false;
        QTest::newRow("CJK") << std::vector<std::string>{"bob", "张三", "李四"} << true;
        QTest::newRow("not UTF-8") << std::vector<std::string>{"caf\xe9", "cafe"} << false;
        // clang-format on
    }
    void sortednessFollowsQStringsCompare() {
        QFETCH(std::vector<std::string>, names);
        QFETCH(bool, sorted);
        const QStringList texts = Texts(names);
        const bool byQt = std::is_sorted(texts.begin(), texts.end(), [](const QString &a, const QString &b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        QCOMPARE(byQt, sorted);
        NameListModel model(List(Names(names.begin(), names.end())), nullptr);
        QCOMPARE(model.SortedForCompleter(), sorted);
    }

    // The completer searches this model itself: by halves when sorted, in list order when not.
    void theCompleterFindsTheFirstMatchOnTheModel_data() {
        QTest::addColumn<std::vector<std::string>>("names");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("completion");
        // one row a line reads as a table
        // clang-format off
        QTest::newRow("sorted") << std::vector<std::string>{"", "albert", "alice", "bob"} << "AL" << "albert";
        QTest::newRow("sorted, no match") << std::vector<std::string>{"albert", "alice"} << "x" << "";
        QTest::newRow("unsorted, first in list order") << std::vector<std::string>{"Ébert", "éabc", "écho"} << QStringLiteral("éc") << QStringLiteral("écho");
        QTest::newRow("unsorted, after a name not UTF-8") << std::vector<std::string>{"zz", "caf\xe9", "cafe"} << "caf" << QStringLiteral("caf\uFFFD");
        // clang-format on
    }
    void theCompleterFindsTheFirstMatchOnTheModel() {
        QFETCH(std::vector<std::string>, names);
        QFETCH(QString, typed);
        QFETCH(QString, completion);
        NameListModel model(List(Names(names.begin(), names.end())), nullptr);
        QCompleter completer(&model);
        completer.setCaseSensitivity(Qt::CaseInsensitive);
        completer.setModelSorting(model.SortedForCompleter() ? QCompleter::CaseInsensitivelySortedModel
                                                             : QCompleter::UnsortedModel);
        completer.setCompletionPrefix(typed);
        QCOMPARE(completer.currentCompletion(), completion);
        // The same answer as over a list of strings.
        QStringListModel strings(Texts(names));
        completer.setModel(&strings);
        completer.setCompletionPrefix(typed);
        QCOMPARE(completer.currentCompletion(), completion);
    }
};

USERLOGIN_GUI_TEST_MAIN(NameListModelTest)
#include "name_list_model_test.moc"
