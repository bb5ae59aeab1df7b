#include "box_watcher.h"

#include <QApplication>
#include <QPushButton>
#include <QWindow>

BoxWatcher::BoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Poll);
    timer_.start(5);
}

void BoxWatcher::Poll() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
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
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window != box && window->isVisible())
            seen.otherWindowVisible = true;
    seen_ << seen;
    if (QPushButton *button = box->defaultButton())
        button->click();
    else
        box->reject();
}
