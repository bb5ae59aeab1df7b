#include "desktop/message_box.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include "desktop/window_placement.h"

namespace desktop {

namespace {

// The platform's word for OK in this build.
const char8_t kAcknowledge[] = u8"确定";

// A window manager cuts a caption short rather than widen the box, so the box makes room for it: the
// caption's width plus an allowance for the frame's icon and buttons.
void MakeRoomForCaption(QMessageBox &box, const QString &title) {
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    const int width = QFontMetrics(box.font()).horizontalAdvance(title) + 4 * box.fontMetrics().height() + 40;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

class RefuseMinimising : public QObject {
public:
    explicit RefuseMinimising(QWidget &box) : box_(box) { box.installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::WindowStateChange && box_.isMinimized())
            // Not from inside the state change itself.
            QTimer::singleShot(0, this, [this] {
                box_.setWindowState(box_.windowState() & ~Qt::WindowMinimized);
                box_.activateWindow();
            });
        return false;
    }

private:
    QWidget &box_;
};

// The window a box belongs to: the active one, or else the shown main window. A box without one would be
// transient for Qt's hidden group leader, which a window manager may let the user minimise on its own.
QWidget *BoxOwner() {
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowType() == Qt::Window)
            return window;
    return nullptr;
}

void RunBox(QMessageBox::Icon icon, const QString &title, const QString &text, QWidget *owner) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, owner);
    // Minimised, a modal box would leave its owner deaf to every click. Its flags ask for no minimise
    // button; a window manager that minimises it anyway (openbox ignores the hint) sees it come back.
    RefuseMinimising refuse(box);
    MakeRoomForCaption(box, title);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *acknowledge = box.addButton(QString::fromUtf8(kAcknowledge), QMessageBox::AcceptRole);
    box.setDefaultButton(acknowledge);
    box.setEscapeButton(acknowledge);
    CentreOnScreen(box);
    // Nor does such a window get the keyboard back when the box closes.
    QPointer<QWidget> previous = owner;
    // The control that had the focus, even if the window manager had taken the keyboard meanwhile.
    QPointer<QWidget> focused = owner ? owner->focusWidget() : nullptr;
    box.exec();
    if (previous)
        previous->activateWindow();
    if (focused && focused->isVisible() && focused->isEnabled())
        focused->setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace

void ShowMessage(const QString &text) {
    RunBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, BoxOwner());
}

void ShowErrorBox(const QString &text) {
    RunBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text, BoxOwner());
}

void ShowFatalErrorBox(const QString &text) {
    RunBox(QMessageBox::Critical, QStringLiteral("Application Error"), text, nullptr);
}

} // namespace desktop
