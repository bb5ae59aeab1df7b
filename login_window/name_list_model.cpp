#include "login_window/name_list_model.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

QString Text(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())); }

bool Ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)(c) < 0x80; });
}

// QString::compare(a, b, Qt::CaseInsensitive) < 0, without making strings when both are ASCII: there its
// case folding is ASCII lower case, and a prefix comes first.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
    if (!Ascii(a) || !Ascii(b))
        return QString::compare(Text(a), Text(b), Qt::CaseInsensitive) < 0;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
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
    for (std::size_t row = 1; row < names_.Size(); ++row)
        if (LessIgnoringCase(names_.Name(row), names_.Name(row - 1)))
            return false;
    return true;
}
