#pragma once

#include <QAbstractProxyModel>
#include <QCompleter>

#include "login_window/name_list_model.h"

namespace login_window {

// The names from the first one that starts with the completion prefix on. Over an unsorted list the
// completer searches in list order and makes a string of every row it passes; starting it at a match
// spares it the rows before, and an empty window spares it all of them.
class NameWindow : public QAbstractProxyModel {
public:
    NameWindow(NameListModel &names, QObject *parent);

    // The window's first row; -1: no rows. Resets the model.
    void StartAt(int first);
    int First() const noexcept { return first_; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

private:
    NameListModel &names_;
    int first_ = 0;
};

// The name box's completer, set up as the box sets up its own (inline, without regard to case), over a
// name list. Over a list not in its order, or while its order is not yet known, it completes through a
// NameWindow that follows the prefix.
class NameCompleter : public QCompleter {
public:
    explicit NameCompleter(QObject *parent);

    void SetNames(NameListModel &names);

    // Called by setCompletionPrefix before the completer filters: the window moves to the new prefix here.
    QStringList splitPath(const QString &path) const override;

private:
    void SearchByHalves();

    NameListModel *names_ = nullptr;
    NameWindow *window_ = nullptr;
    QString windowPrefix_;
    bool moving_ = false;
};

} // namespace login_window
