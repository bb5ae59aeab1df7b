#pragma once

#include <QAccessible>
#include <QFont>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// What a modal box looked like when it came up.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    Qt::WindowModality modality = Qt::NonModal;
    QRect frame;
    QFont font;
    const QWidget *owner = nullptr; // the window it is transient for
    Qt::WindowFlags flags;
    bool otherWindowVisible = false; // any other top-level window visible at that moment
    QAccessible::Role accessibleRole = QAccessible::NoRole;
    QStringList accessibleTexts; // what assistive technology can read from the box
};

// Every text an object tells assistive technology, with those of the objects it holds.
QStringList AccessibleTexts(QAccessibleInterface *object);

// A modal box blocks the code that opened it, so it is observed from a timer started before the action:
// each box is recorded once it is exposed, then closed with its default button (or rejected).
class BoxWatcher : public QObject {
public:
    BoxWatcher();
    const QList<SeenBox> &Seen() const noexcept { return seen_; }

private:
    void Poll();
    QTimer timer_;
    QList<SeenBox> seen_;
};
