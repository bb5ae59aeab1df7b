#include "login_window/name_list_model.h"

#include <QString>

#include <sched.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "data/ascii_text.h"

namespace login_window {

namespace {

// Below this many names the pass over them takes less than a millisecond.
constexpr std::size_t kNamesSortedAtOnce = 4096;

QString Text(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

// QString::compare(a, b, Qt::CaseInsensitive) < 0, without making strings while both are ASCII up to
// where they differ: there its case folding is ASCII lower case, and a prefix comes first.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t at = 0; at < common; ++at) {
        const auto x = (unsigned char)(a[at]), y = (unsigned char)(b[at]);
        if ((x | y) >= 0x80)
            return QString::compare(Text(a), Text(b), Qt::CaseInsensitive) < 0;
        const char fx = data::AsciiLower(char(x)), fy = data::AsciiLower(char(y));
        if (fx != fy)
            return fx < fy;
    }
    return a.size() < b.size();
}

// The display text of a stored name, decoded from no more bytes than the shown characters can take: a
// character is at most four bytes, and a cut falls before a character's continuation bytes.
QString ShownText(std::string_view name) {
    constexpr std::size_t kMostBytes = std::size_t(kShownNameLength) * 4 + 4;
    if (name.size() <= kMostBytes)
        return ShownName(Text(name));
    std::size_t cut = kMostBytes;
    while (cut > 0 && ((unsigned char)(name[cut]) & 0xC0) == 0x80)
        --cut;
    const QString shown = ShownName(Text(name.substr(0, cut)));
    return shown.endsWith(QChar(0x2026)) ? shown : shown + QChar(0x2026);
}

enum class Prefix { Absent, Present, Unknown };

// Whether `name` (UTF-8) begins with `folded`, a prefix case-folded one UTF-16 unit at a time as QString's
// case-insensitive compare folds; Unknown where QString would not read the bytes as they are decoded here.
// `length`, when present, gets the number of bytes the prefix covers.
Prefix StartsWithFolded(std::string_view name, std::u16string_view folded, std::size_t *length = nullptr) {
    const auto byte = [&](std::size_t at) { return (unsigned char)(name[at]); };
    const auto continuation = [&](std::size_t at) { return at < name.size() && (byte(at) & 0xC0) == 0x80; };
    std::size_t at = 0;
    for (const char16_t wanted : folded) {
        if (at == name.size())
            return Prefix::Absent;
        const unsigned lead = byte(at);
        char32_t c = 0;
        if (lead < 0x80) {
            if ((lead >= 'A' && lead <= 'Z' ? lead - 'A' + 'a' : lead) != wanted)
                return Prefix::Absent;
            ++at;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF && continuation(at + 1)) {
            c = (lead & 0x1F) << 6 | (byte(at + 1) & 0x3F);
            at += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(at + 1) && continuation(at + 2)) {
            c = (lead & 0x0F) << 12 | (byte(at + 1) & 0x3F) << 6 | (byte(at + 2) & 0x3F);
            // Overlong forms and surrogates are not UTF-8; QString drops a leading byte order mark.
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) || (c == 0xFEFF && at == 0))
                return Prefix::Unknown;
            at += 3;
        } else {
            return Prefix::Unknown;
        }
        if (QChar::toCaseFolded(c) != wanted)
            return Prefix::Absent;
    }
    if (length)
        *length = at;
    return Prefix::Present;
}

} // namespace

QString ShownName(const QString &text) {
    if (text.size() <= kShownNameLength)
        return text;
    // Half a surrogate pair would show as a replacement character.
    const int kept =
        text.at(kShownNameLength - 1).isHighSurrogate() ? kShownNameLength - 1 : kShownNameLength;
    return text.left(kept) + QChar(0x2026);
}

NameListModel::NameListModel(user_store::NameList names, QObject *parent)
    : QAbstractListModel(parent), names_(std::move(names)) {
    // A short list is known at once; a long one would hold up the window's first paint.
    if (names_.Size() < kNamesSortedAtOnce) {
        std::promise<bool> known;
        known.set_value(FindSorted());
        sorted_ = known.get_future().share();
        return;
    }
    sorted_ = std::async(std::launch::async, [this] {
                  const sched_param none{};
                  ::sched_setscheduler(0, SCHED_IDLE, &none); // this thread only
                  const bool sorted = FindSorted();
                  QMetaObject::invokeMethod(
                      this,
                      [this] {
                          if (whenSortedKnown_)
                              std::exchange(whenSortedKnown_, {})();
                      },
                      Qt::QueuedConnection);
                  return sorted;
              }).share();
}

NameListModel::~NameListModel() {
    stopping_ = true;
    sorted_.wait();
}

int NameListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(std::min<std::size_t>(names_.Size(), INT_MAX));
}

QVariant NameListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole)
        return ShownText(StoredName(index.row()));
    if (role == Qt::EditRole)
        return Text(StoredName(index.row()));
    return {};
}

bool NameListModel::FindSorted() const {
    for (std::size_t row = 1; row < names_.Size(); ++row) {
        if (LessIgnoringCase(names_.Name(row), names_.Name(row - 1)))
            return false;
        if (row % 65536 == 0 && stopping_)
            return false;
    }
    return true;
}

bool NameListModel::SortedForCompleter() const { return sorted_.get(); }

std::optional<bool> NameListModel::SortedIfKnown() const {
    if (sorted_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return std::nullopt;
    return sorted_.get();
}

void NameListModel::WhenSortedKnown(std::function<void()> then) {
    if (SortedIfKnown())
        then();
    else
        whenSortedKnown_ = std::move(then);
}

int NameListModel::FirstStartingWith(const QString &prefix, int from) const {
    return FirstFound(prefix, from, false);
}

int NameListModel::FirstEqualTo(const QString &text, int from) const {
    // Rows sorted under the very compare that decides equality hold the equal ones together: the first of
    // them is found by halves. A surrogate would not come back from UTF-8 as it went.
    const bool surrogates = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    // Until the order is known, a walk in list order.
    if (surrogates || !SortedIfKnown().value_or(false))
        return FirstFound(text, from, true);
    const QByteArray typed = text.toUtf8();
    const std::string_view wanted(typed.constData(), std::size_t(typed.size()));
    int low = std::max(from, 0), high = rowCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (LessIgnoringCase(StoredName(middle), wanted))
            low = middle + 1;
        else
            high = middle;
    }
    return FirstFound(text, low, true, low + 1);
}

QModelIndexList NameListModel::match(const QModelIndex &start, int role, const QVariant &value, int hits,
                                     Qt::MatchFlags flags) const {
    const bool boxLookup =
        flags == Qt::MatchFlags(Qt::MatchFixedString) && hits == 1 &&
        (role == Qt::DisplayRole || role == Qt::EditRole) &&
        value.metaType() == QMetaType::fromType<QString>() &&
        checkIndex(start, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid);
    if (!boxLookup)
        return QAbstractListModel::match(start, role, value, hits, flags);
    const int row = FirstEqualTo(value.toString(), start.row());
    return row < 0 ? QModelIndexList() : QModelIndexList{index(row)};
}

// The first row in [from, to) that starts with `text` or, `whole`, equals it, both without regard to case.
int NameListModel::FirstFound(const QString &text, int from, bool whole, int to) const {
    std::u16string folded;
    bool surrogates = false;
    for (const QChar c : text) {
        surrogates = surrogates || c.isSurrogate();
        folded.push_back(c.toCaseFolded().unicode());
    }
    // Most rows fail on their first byte; those are passed over here.
    const char16_t first = folded.empty() ? 0 : folded.front();
    const int rows = std::min(to, rowCount());
    for (int row = std::max(from, 0); row < rows; ++row) {
        const std::string_view name = StoredName(row);
        if (!surrogates && !folded.empty() && !name.empty()) {
            const unsigned char lead = (unsigned char)(name.front());
            if (lead < 0x80 && (lead >= 'A' && lead <= 'Z' ? lead - 'A' + 'a' : lead) != first)
                continue;
        }
        std::size_t length = 0;
        const Prefix found = surrogates ? Prefix::Unknown : StartsWithFolded(name, folded, &length);
        if (found == Prefix::Present && (!whole || length == name.size()))
            return row;
        if (found == Prefix::Unknown && (whole ? Text(name).compare(text, Qt::CaseInsensitive) == 0
                                               : Text(name).startsWith(text, Qt::CaseInsensitive)))
            return row;
    }
    return -1;
}

} // namespace login_window
