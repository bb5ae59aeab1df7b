#pragma once

#include <QAbstractListModel>

#include <climits>
#include <optional>
#include <string_view>

#include "user_store/name_list.h"

namespace login_window {

// The name box's items over the one packed copy of the names: each row's text is made when asked for, so
// a million names cost no million strings. Read-only; bytes that are not UTF-8 show with U+FFFD.
class NameListModel : public QAbstractListModel {
public:
    NameListModel(user_store::NameList names, QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The row's name as stored; `row` in [0, rowCount()).
    std::string_view StoredName(int row) const noexcept { return names_.Name(std::size_t(row)); }

    // The first row from `from` on whose text starts with `prefix` as QString::startsWith(prefix,
    // Qt::CaseInsensitive) has it, or -1. It reads the stored bytes and makes a string only of a row whose
    // bytes it cannot read as QString would (not UTF-8, a byte order mark, beyond 16 bits).
    int FirstStartingWith(const QString &prefix, int from = 0) const;

    // The first row from `from` on whose text equals `text` as QString::compare(text, Qt::CaseInsensitive)
    // has it, or -1; read as FirstStartingWith reads.
    int FirstEqualTo(const QString &text, int from = 0) const;

    // The lookup a name box makes of a typed text when it is left (findText: the first equal row without
    // regard to case) goes to FirstEqualTo; every other to Qt's, which makes a string of each row it passes.
    QModelIndexList match(const QModelIndex &start, int role, const QVariant &value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith |
                                                                Qt::MatchWrap)) const override;

    // Whether the rows ascend under the completer's compare (QString's, without regard to case), so that
    // it may search them by halves; found at the first call, by one pass over the names.
    bool SortedForCompleter() const;

private:
    int FirstFound(const QString &text, int from, bool whole, int to = INT_MAX) const;

    user_store::NameList names_;
    mutable std::optional<bool> sorted_;
};

} // namespace login_window
