#pragma once

#include <QAbstractListModel>

#include <string_view>

#include "user_store/name_list.h"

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

    // Whether the rows ascend under the completer's compare (QString's, without regard to case), so that
    // it may search them by halves.
    bool SortedForCompleter() const;

private:
    user_store::NameList names_;
};
