/*
 * Records every modal message box the application raises and closes it, so that tests can drive
 * code that blocks inside a box. A 5 ms timer calls Poll while the box runs its own loop. Poll
 * copies the active modal QMessageBox into a SeenBox, together with the texts that AccessibleTexts
 * gathers recursively from its accessible tree. It then ends the box through its default button,
 * or rejects the box if it has none.
 */
#include "box_watcher.h"

#include <QApplication>
#include <QPushButton>
#include <QWindow>

QStringList AccessibleTexts(QAccessibleInterface *object) {
    QStringList texts;
    if (!object)
        return texts;
    for (const auto kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
        if (const QString text = object->text(kind); !text.isEmpty())
            texts << text;
    // The text interface gives the whole content, from offset 0 to characterCount, in addition to
    // the Name, Value and Description texts.
    if (QAccessibleTextInterface *text = object->textInterface())
        texts << text->text(0, text->characterCount());
    for (int i = 0; i < object->childCount(); ++i)
        texts << AccessibleTexts(object->child(i));
    return texts;
}

BoxWatcher::BoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Poll);
    timer_.start(5);
}

void BoxWatcher::Poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // Only a shown and exposed box is recorded. Until then the poll returns and tries again 5 ms
    // later, so the frame and the other fields describe the placed window.
    if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
        return;
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton *button : box->buttons())
        seen.buttons << button->text();
    if (box->defaultButton())
        seen.defaultButton = box->defaultButton()->text();
    seen.modality = box->windowModality();
    seen.frame = box->frameGeometry();
    seen.font = box->font();
    seen.owner = box->parentWidget();
    seen.flags = box->windowFlags();
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window != box && window->isVisible())
            seen.otherWindowVisible = true;
    if (QAccessibleInterface *object = QAccessible::queryAccessibleInterface(box)) {
        seen.accessibleRole = object->role();
        seen.accessibleTexts = AccessibleTexts(object);
    }
    // After it is recorded the box is closed right away, so the next poll does not find the same
    // box again.
    seen_ << seen;
    if (QPushButton *button = box->defaultButton())
        button->click();
    else
        box->reject();
}
