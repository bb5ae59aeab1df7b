#include "login_window/name_box.h"

#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QUtf8StringView>

#include <climits>

#include "login_window/name_box_accessible.h"
#include "login_window/name_completer.h"
#include "login_window/trim.h"

namespace login_window {
namespace {

bool IsUtf8(std::string_view text) {
    return QUtf8StringView(text.data(), qsizetype(text.size())).isValidUtf8();
}

// The box's own completer, set up alike, but one that can search a list not in its order quickly.
void UseNameCompleter(QComboBox &box) {
    // The line edit may delete its old completer itself.
    const QPointer<QCompleter> own = box.completer();
    box.setCompleter(new NameCompleter(box.lineEdit()));
    delete own.data();
}

// Qt's inline completion keeps the letter case as typed; a classic drop-down shows the listed name as it
// stands, with the part not typed selected.
void ShowCompletionAsListed(QComboBox &box) {
    QCompleter *completer = box.completer();
    QLineEdit *edit = box.lineEdit();
    if (!completer || !edit)
        return;
    QObject::connect(
        completer, qOverload<const QString &>(&QCompleter::highlighted), edit, [edit](const QString &name) {
            const int typed = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            edit->setText(name);
            edit->setSelection(int(name.size()), typed - int(name.size()));
        });
}

} // namespace

void SetUpNameBox(QComboBox &box) {
    // Without uniform item sizes the drop-down measures every name before it opens.
    if (auto *list = qobject_cast<QListView *>(box.view()))
        list->setUniformItemSizes(true);
    UseNameCompleter(box);
    ShowCompletionAsListed(box);
    GiveNameBoxItsOwnName(box);
}

NameListModel *FillNameBox(QComboBox &box, user_store::NameList names) {
    auto *model = new NameListModel(std::move(names), &box);
    box.setModel(model);
    if (auto *completer = dynamic_cast<NameCompleter *>(box.completer()))
        completer->SetNames(*model);
    return model;
}

data::Secret NameToCheck(const QComboBox &box, const NameListModel *names) {
    const int index = box.currentIndex();
    if (names && index >= 0 && index < names->rowCount()) {
        const std::string_view stored = names->StoredName(index);
        const QString listed = box.itemText(index);
        const QString shown = box.currentText();
        // The text field holds no more than its maximum length of a longer name.
        const int room = box.lineEdit() ? box.lineEdit()->maxLength() : INT_MAX;
        const bool cut = listed.size() > room;
        const bool unedited = shown == listed || (cut && shown.size() == room && listed.startsWith(shown));
        if (unedited && (cut || !IsUtf8(stored)))
            return data::Secret(Trim(stored));
    }
    return TrimmedCopy(box.currentText().toUtf8());
}

int UndecodableNames(const NameListModel &names) {
    int count = 0;
    for (int row = 0; row < names.rowCount(); ++row)
        count += IsUtf8(names.StoredName(row)) ? 0 : 1;
    return count;
}

} // namespace login_window
