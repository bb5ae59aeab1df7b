#include "desktop/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include "desktop/window_placement.h"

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

void RunBox(QMessageBox::Icon icon, const QString &title, const QString &text) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton);
    MakeRoomForCaption(box, title);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *acknowledge = box.addButton(QString::fromUtf8(kAcknowledge), QMessageBox::AcceptRole);
    box.setDefaultButton(acknowledge);
    box.setEscapeButton(acknowledge);
    CentreOnScreen(box);
    // Nor does such a window get the keyboard back when the box closes.
    QPointer<QWidget> previous = QApplication::activeWindow();
    box.exec();
    if (previous)
        previous->activateWindow();
}

} // namespace

void ShowMessage(const QString &text) {
    RunBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text);
}

void ShowErrorBox(const QString &text) {
    RunBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text);
}

void ShowFatalErrorBox(const QString &text) {
    RunBox(QMessageBox::Critical, QStringLiteral("Application Error"), text);
}
