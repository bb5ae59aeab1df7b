#include "login_window/name_list_model.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "data/ascii_text.h"

namespace login_window {

namespace {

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

NameListModel::NameListModel(user_store::NameList names, QObject *parent)
    : QAbstractListModel(parent), names_(std::move(names)) {}

int NameListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(std::min<std::size_t>(names_.Size(), INT_MAX));
}

QVariant NameListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    return Text(StoredName(index.row()));
}

bool NameListModel::SortedForCompleter() const {
    if (!sorted_) {
        sorted_ = true;
        for (std::size_t row = 1; row < names_.Size() && *sorted_; ++row)
            sorted_ = !LessIgnoringCase(names_.Name(row), names_.Name(row - 1));
    }
    return *sorted_;
}

int NameListModel::FirstStartingWith(const QString &prefix, int from) const {
    return FirstFound(prefix, from, false);
}

int NameListModel::FirstEqualTo(const QString &text, int from) const {
    // Rows sorted under the very compare that decides equality hold the equal ones together: the first of
    // them is found by halves. A surrogate would not come back from UTF-8 as it went.
    const bool surrogates = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    if (surrogates || !SortedForCompleter())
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
