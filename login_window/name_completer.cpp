#include "login_window/name_completer.h"

#include <QPointer>

namespace login_window {

NameWindow::NameWindow(NameListModel &names, QObject *parent) : QAbstractProxyModel(parent), names_(names) {
    setSourceModel(&names);
}

void NameWindow::StartAt(int first) {
    beginResetModel();
    first_ = first;
    endResetModel();
}

QModelIndex NameWindow::index(int row, int column, const QModelIndex &parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= rowCount())
        return {};
    return createIndex(row, column);
}

QModelIndex NameWindow::parent(const QModelIndex &) const { return {}; }

int NameWindow::rowCount(const QModelIndex &parent) const {
    return parent.isValid() || first_ < 0 ? 0 : names_.rowCount() - first_;
}

int NameWindow::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex NameWindow::mapToSource(const QModelIndex &proxyIndex) const {
    if (!proxyIndex.isValid() || first_ < 0)
        return {};
    return names_.index(first_ + proxyIndex.row(), proxyIndex.column());
}

QModelIndex NameWindow::mapFromSource(const QModelIndex &sourceIndex) const {
    if (!sourceIndex.isValid() || first_ < 0 || sourceIndex.row() < first_)
        return {};
    return index(sourceIndex.row() - first_, sourceIndex.column());
}

NameCompleter::NameCompleter(QObject *parent) : QCompleter(parent) {
    setCaseSensitivity(Qt::CaseInsensitive);
    setCompletionMode(QCompleter::InlineCompletion);
    setCompletionColumn(0);
}

void NameCompleter::SetNames(NameListModel &names) {
    // setModel deletes the model it replaces when it is ours.
    names_ = &names;
    window_ = nullptr;
    windowPrefix_.clear();
    if (names.SortedIfKnown().value_or(false)) {
        SearchByHalves();
        return;
    }
    // Until the order is known the window finds the same completions, in list order.
    window_ = new NameWindow(names, this);
    setModel(window_);
    setModelSorting(QCompleter::UnsortedModel);
    names.WhenSortedKnown([self = QPointer<NameCompleter>(this), list = &names] {
        if (self && self->names_ == list && self->window_ && list->SortedForCompleter())
            self->SearchByHalves();
    });
}

void NameCompleter::SearchByHalves() {
    window_ = nullptr;
    windowPrefix_.clear();
    setModel(names_);
    setModelSorting(QCompleter::CaseInsensitivelySortedModel);
}

QStringList NameCompleter::splitPath(const QString &path) const {
    if (window_ && !moving_ && path != windowPrefix_) {
        // Only setCompletionPrefix calls this, on the completer itself, which is not const.
        auto &self = const_cast<NameCompleter &>(*this);
        self.moving_ = true;
        // The completer's cached matches are rows of the window, and a reset of it clears them and searches
        // the last prefix again: with the empty prefix first, that search costs nothing.
        self.setCompletionPrefix(QString());
        int first = 0;
        if (!path.isEmpty()) {
            // A name that starts with the longer prefix starts with the shorter: the search goes on from
            // the window's start.
            const bool longer =
                !windowPrefix_.isEmpty() && path.startsWith(windowPrefix_, Qt::CaseInsensitive);
            const int from = longer ? window_->First() : 0;
            first = from < 0 ? -1 : names_->FirstStartingWith(path, from);
        }
        window_->StartAt(first);
        self.setCompletionPrefix(path);
        self.windowPrefix_ = path;
        self.moving_ = false;
    }
    return QCompleter::splitPath(path);
}

} // namespace login_window
