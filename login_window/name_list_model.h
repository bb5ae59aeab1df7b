#pragma once

#include <QAbstractListModel>

#include <atomic>
#include <climits>
#include <functional>
#include <future>
#include <optional>
#include <string_view>

#include "user_store/name_list.h"

namespace login_window {

// The most characters of a name that the drop-down and assistive technology are given; a longer name shows
// this much and an ellipsis, so that a huge name costs what a short one does to lay out, paint and announce.
inline constexpr int kShownNameLength = 256;

// `text` as shown in a list: at most kShownNameLength characters, an ellipsis after a longer one.
QString ShownName(const QString &text);

// The name box's items over the one packed copy of the names: each row's text is made when asked for, so
// a million names cost no million strings. Read-only; bytes that are not UTF-8 show with U+FFFD. The
// display role gives a bounded prefix (see ShownName), the edit role the whole name.
class NameListModel : public QAbstractListModel {
public:
    NameListModel(user_store::NameList names, QObject *parent);
    ~NameListModel() override;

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
    // it may search them by halves. One pass over the names finds it, begun when the model is made, in a
    // thread of its own at idle priority, so that the window's start does not wait for it: a call before
    // it ends waits for it.
    bool SortedForCompleter() const;
    // The same, without waiting: nothing while the pass goes on.
    std::optional<bool> SortedIfKnown() const;
    // `then` runs in this model's thread once the order is known (at once when it is); one at a time.
    void WhenSortedKnown(std::function<void()> then);

private:
    int FirstFound(const QString &text, int from, bool whole, int to = INT_MAX) const;
    bool FindSorted() const;

    user_store::NameList names_;
    std::atomic<bool> stopping_{false};
    mutable std::shared_future<bool> sorted_;
    std::function<void()> whenSortedKnown_;
};

} // namespace login_window
