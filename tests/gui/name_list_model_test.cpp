// The name box's model over a packed name list: its rows as the box and the completer read them, the
// sortedness check that chooses the completer's search and the prefix search over the stored bytes, each
// against QString's own compare.
#include <QComboBox>
#include <QCompleter>
#include <QStringListModel>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "data/query_backend.h"
#include "gui_test_main.h"
#include "login_window/name_completer.h"
#include "login_window/name_list_model.h"
#include "user_store/name_list.h"

using login_window::NameListModel;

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

std::string Utf8(char32_t c) {
    const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
    return bytes.toStdString();
}

// Names whose case folding is not ASCII's, and bytes QString reads in its own way.
// one name a column reads as a list
// clang-format off
const std::vector<std::string> kFoldingNames = {
    "Ébert", "éabc", "ÉCHO", "zed", "Zoë", "straße", "STRASSE", "ẞ", "ß", "Σίσυφος", "ς", "ΣΑΣ",
    "Istanbul", "ıstanbul", "İstanbul", "istanbul", "\u212Aelvin" /* Kelvin sign */, "kate", "ſam", "sam",
    "", std::string("a\0b", 3), "caf\xe9", "cafe", "\xef\xbb\xbf" "bom", "bom", "\xed\xa0\x80x" /* a surrogate */,
    "\xc0\xaf" /* overlong */, "😀smile", "𐐀", "𐐨", "ǅ", "ǆ", "ﬀ", "\u212B" /* Angstrom sign */, "å",
    "\u2028", "\xc3", "\xe3\x81"};
// clang-format on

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

    // The drop-down and assistive technology get a bounded prefix of a long name; the text field and the
    // completer the whole of it.
    void aLongNameShowsABoundedPrefixAndEditsWhole_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        const QString ellipsis(QChar(0x2026));
        const QString letters(256, u'a');
        const QString smiles = u'a' + QString(QStringLiteral("😀")).repeated(200);
        QTest::newRow("as long as shown") << letters << letters;
        QTest::newRow("one letter more") << letters + u'b' << letters + ellipsis;
        QTest::newRow("megabyte") << QString(1 << 20, u'x') << QString(256, u'x') + ellipsis;
        QTest::newRow("two-byte letters past the bytes decoded")
            << QString(5000, QChar(0xe9)) << QString(256, QChar(0xe9)) + ellipsis;
        QTest::newRow("no half surrogate pair") << smiles << smiles.left(255) + ellipsis;
    }
    void aLongNameShowsABoundedPrefixAndEditsWhole() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        NameListModel model(List({name.toStdString(), "bob"}), nullptr);
        QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), shown);
        QCOMPARE(model.data(model.index(0), Qt::EditRole).toString(), name);
        QCOMPARE(model.data(model.index(1), Qt::DisplayRole).toString(), QStringLiteral("bob"));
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

    // Every row the search finds, in order, against QString::startsWith on the text the completer reads.
    void thePrefixSearchAgreesWithQString_data() {
        QTest::addColumn<QString>("prefix");
        // one row a line reads as a table
        // clang-format off
        for (const char *prefix : {"", "a", "e", "I", "i", "k", "s", "ss", "st", "z", "ZO", "x", "caf", "cafe", "bom", "sam"})
            QTest::newRow(prefix) << QString::fromLatin1(prefix);
        for (const QString &prefix : {QStringLiteral("é"), QStringLiteral("ÉB"), QStringLiteral("éc"), QStringLiteral("ß"),
                                      QStringLiteral("ẞ"), QStringLiteral("STRAß"), QStringLiteral("σ"), QStringLiteral("ς"),
                                      QStringLiteral("Σί"), QStringLiteral("ı"), QStringLiteral("İ"), QStringLiteral("K"),
                                      QStringLiteral("ſ"), QStringLiteral("caf\uFFFD"), QStringLiteral("\uFFFD"), QStringLiteral("\uFEFF"),
                                      QStringLiteral("😀"), QStringLiteral("𐐨"), QStringLiteral("ǆ"), QStringLiteral("ǅ"),
                                      QStringLiteral("ﬀ"), QStringLiteral("Å"), QStringLiteral("å"), QStringLiteral("\u2028"),
                                      QStringView(u"a\0", 2).toString(), QStringView(u"\0", 1).toString()})
            QTest::newRow(prefix.toUtf8().constData()) << prefix;
        // clang-format on
    }
    void thePrefixSearchAgreesWithQString() {
        QFETCH(QString, prefix);
        NameListModel model(List(Names(kFoldingNames.begin(), kFoldingNames.end())), nullptr);
        std::vector<int> expected, found;
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row), Qt::EditRole).toString().startsWith(prefix, Qt::CaseInsensitive))
                expected.push_back(row);
        for (int row = model.FirstStartingWith(prefix); row >= 0;
             row = model.FirstStartingWith(prefix, row + 1))
            found.push_back(row);
        QCOMPARE(found, expected);
    }

    // Every row the exact search finds, in order, against QString's compare without regard to case: over
    // the prefixes above and over each listed name's own text.
    void theExactSearchAgreesWithQString_data() {
        thePrefixSearchAgreesWithQString_data();
        NameListModel model(List(Names(kFoldingNames.begin(), kFoldingNames.end())), nullptr);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString text = model.data(model.index(row)).toString();
            QTest::addRow("name %d", row) << text;
            QTest::addRow("name %d in upper case", row) << text.toUpper();
        }
    }
    // Both as listed and sorted under that compare, where the search goes by halves.
    void theExactSearchAgreesWithQString() {
        QFETCH(QString, prefix);
        const std::vector<std::string> *listed = &kFoldingNames;
        std::vector<std::string> sorted = kFoldingNames;
        std::stable_sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
            return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
        });
        for (const std::vector<std::string> *names :
             {listed, static_cast<const std::vector<std::string> *>(&sorted)}) {
            NameListModel model(List(Names(names->begin(), names->end())), nullptr);
            QCOMPARE(model.SortedForCompleter(), names == &sorted);
            std::vector<int> expected, found;
            for (int row = 0; row < model.rowCount(); ++row)
                if (model.data(model.index(row)).toString().compare(prefix, Qt::CaseInsensitive) == 0)
                    expected.push_back(row);
            for (int row = model.FirstEqualTo(prefix); row >= 0; row = model.FirstEqualTo(prefix, row + 1))
                found.push_back(row);
            QCOMPARE(found, expected);
        }
    }

    // A name box left with a typed text looks it up among its items: the same row as over a list of
    // strings, and the same answers as Qt's own match for every other kind of lookup.
    void theBoxFindsATypedNameAsOverStrings() {
        NameListModel model(List(Names(kFoldingNames.begin(), kFoldingNames.end())), nullptr);
        QComboBox ours, strings;
        ours.setEditable(true);
        strings.setEditable(true);
        ours.setModel(&model);
        strings.addItems(Texts(kFoldingNames));
        ours.completer()->setCaseSensitivity(Qt::CaseInsensitive);
        strings.completer()->setCaseSensitivity(Qt::CaseInsensitive);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString text = model.data(model.index(row)).toString();
            for (const QString &typed : {text, text.toUpper(), text + u'x'}) {
                QCOMPARE(ours.findText(typed, Qt::MatchFixedString),
                         strings.findText(typed, Qt::MatchFixedString));
                for (const Qt::MatchFlags flags :
                     {Qt::MatchFlags(Qt::MatchFixedString), Qt::MatchFixedString | Qt::MatchCaseSensitive,
                      Qt::MatchFixedString | Qt::MatchWrap, Qt::MatchFlags(Qt::MatchStartsWith)})
                    for (const int from : {0, row}) {
                        const QModelIndex start = model.index(from);
                        QCOMPARE(model.match(start, Qt::DisplayRole, typed, 1, flags),
                                 model.QAbstractItemModel::match(start, Qt::DisplayRole, typed, 1, flags));
                    }
            }
        }
    }

    // Each character of the Basic Multilingual Plane, decoded from its bytes without QString, against
    // QString: itself and its upper case, as the first letter of a name.
    void thePrefixSearchReadsEveryCharacterAsQStringDoes() {
        Names names;
        for (char32_t c = 1; c < 0x10000; ++c)
            if (c < 0xD800 || c > 0xDFFF)
                names.push_back(Utf8(c) + "x");
        NameListModel model(List(names), nullptr);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString text = model.data(model.index(row)).toString();
            for (const QString &prefix : {text, text.left(1).toUpper(), text.left(1).toLower()}) {
                const bool byQt = text.startsWith(prefix, Qt::CaseInsensitive);
                if ((model.FirstStartingWith(prefix, row) == row) != byQt)
                    QFAIL(qPrintable(
                        QStringLiteral("U+%1, prefix %2").arg(text[0].unicode(), 4, 16).arg(prefix)));
            }
        }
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
        QTest::newRow("unsorted, accented capital first") << std::vector<std::string>{"zed", "éabc", "Ébert"} << QStringLiteral("É") << QStringLiteral("éabc");
        QTest::newRow("unsorted, sharp s") << std::vector<std::string>{"STRASSE", "straße", "ß"} << QStringLiteral("STRAß") << QStringLiteral("straße");
        QTest::newRow("unsorted, final sigma") << std::vector<std::string>{"zed", "ΣΑΣ", "ς"} << QStringLiteral("ς") << QStringLiteral("ΣΑΣ");
        QTest::newRow("unsorted, dotless i") << std::vector<std::string>{"zed", "Istanbul", "ıstanbul"} << QStringLiteral("ı") << QStringLiteral("ıstanbul");
        QTest::newRow("unsorted, Kelvin sign") << std::vector<std::string>{"zed", "kate", "\xe2\x84\xaa" "elvin"} << QStringLiteral("K") << QStringLiteral("kate");
        QTest::newRow("unsorted, byte order mark") << std::vector<std::string>{"zed", "\xef\xbb\xbf" "bom", "bom"} << "BO" << "bom";
        QTest::newRow("unsorted, NUL") << std::vector<std::string>{"zed", std::string("a\0b", 3), "ab"} << "a" << QStringView(u"a\0b", 3).toString();
        QTest::newRow("unsorted, no match") << std::vector<std::string>{"zed", "Ébert", "éabc"} << "x" << "";
        // clang-format on
    }
    // A long list's order is found after the model is made: the completer completes in list order
    // meanwhile and by halves once the list is known to be sorted; an unsorted one stays in list order.
    void theCompleterSearchesALongSortedListByHalvesOnceItsOrderIsKnown_data() {
        QTest::addColumn<bool>("sorted");
        QTest::newRow("sorted") << true;
        QTest::newRow("last name out of order") << false;
    }
    void theCompleterSearchesALongSortedListByHalvesOnceItsOrderIsKnown() {
        QFETCH(bool, sorted);
        Names names;
        for (int i = 0; i < 200000; ++i)
            names.push_back(QStringLiteral("user%1").arg(i, 7, 10, QChar(u'0')).toStdString());
        if (!sorted)
            names.push_back("a");
        NameListModel model(List(names), nullptr);
        login_window::NameCompleter ours(nullptr);
        ours.SetNames(model);
        ours.setCompletionPrefix(QStringLiteral("USER01999"));
        QCOMPARE(ours.currentCompletion(), QStringLiteral("user0199900"));
        QTRY_VERIFY(model.SortedIfKnown().has_value());
        QCOMPARE(model.SortedForCompleter(), sorted);
        QTRY_COMPARE(ours.modelSorting(),
                     sorted ? QCompleter::CaseInsensitivelySortedModel : QCompleter::UnsortedModel);
        ours.setCompletionPrefix(QStringLiteral("user0000"));
        QCOMPARE(ours.currentCompletion(), QStringLiteral("user0000000"));
        ours.setCompletionPrefix(QStringLiteral("USER01999"));
        QCOMPARE(ours.currentCompletion(), QStringLiteral("user0199900"));
        QCOMPARE(ours.completionCount(), 100);
        QCOMPARE(model.FirstEqualTo(QStringLiteral("User0150000")), 150000);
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
        // And from the name box's completer, coming to the prefix from each shorter one and from another.
        login_window::NameCompleter ours(nullptr);
        ours.SetNames(model);
        QCOMPARE(ours.caseSensitivity(), Qt::CaseInsensitive);
        QCOMPARE(ours.completionMode(), QCompleter::InlineCompletion);
        for (const QString &before : {QStringLiteral("x"), QStringLiteral("zz"), QString()}) {
            ours.setCompletionPrefix(before);
            for (qsizetype length = 1; length <= typed.size(); ++length) {
                ours.setCompletionPrefix(typed.left(length));
                QCOMPARE(ours.completionPrefix(), typed.left(length));
            }
            QCOMPARE(ours.currentCompletion(), completion);
            QCOMPARE(ours.completionCount(),
                     int(std::count_if(names.begin(), names.end(), [&](const std::string &name) {
                         return QString::fromUtf8(name.data(), qsizetype(name.size()))
                             .startsWith(typed, Qt::CaseInsensitive);
                     })));
            // Its rows stand for the list's own.
            if (!completion.isEmpty())
                QCOMPARE(ours.completionModel()->data(ours.completionModel()->index(0, 0)).toString(),
                         completion);
        }
    }
};

USERLOGIN_GUI_TEST_MAIN(NameListModelTest)
#include "name_list_model_test.moc"
