/*
 * Starts the login window for a test while recording the message boxes its construction shows,
 * then optionally shows it and waits until it is exposed or active. PressOk fills the name and
 * password, clicks the OK button and returns the boxes that click showed.
 */
#include "started_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "login_window/Unit1.h"

StartedWindow::StartedWindow(Shown shown) {
    {
        // The watcher's scope covers only construction, so boxes shown later are not counted as
        // start boxes.
        BoxWatcher watcher;
        form_ = std::make_unique<TForm1>();
        startBoxes_ = watcher.Seen();
    }
    if (shown == Shown::No)
        return;
    form_->show();
    shown_ = shown == Shown::Active ? QTest::qWaitForWindowActive(form_.get())
                                    : QTest::qWaitForWindowExposed(form_.get());
}

StartedWindow::~StartedWindow() = default;

bool StartedWindow::Started() const {
    // Each start box is logged before the check, so a failing test shows why.
    for (const SeenBox &box : startBoxes_)
        qWarning("the window's start showed a box: %s", qPrintable(box.text));
    if (!shown_)
        qWarning("the window was never shown as asked");
    return startBoxes_.isEmpty() && shown_;
}

QList<SeenBox> PressOk(TForm1 &form) {
    BoxWatcher watcher;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    return watcher.Seen();
}

QList<SeenBox> PressOk(TForm1 &form, const QString &name, const QString &password) {
    form.ComboBox1->setEditText(name);
    form.Edit1->setText(password);
    return PressOk(form);
}

QStringList ListedNames(const QComboBox &box) {
    QStringList names;
    for (int i = 0; i < box.count(); ++i)
        names << box.itemText(i);
    return names;
}
