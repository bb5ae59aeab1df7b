#include "message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "window_placement.h"

namespace {

// The platform's word for OK in this build.
const char8_t kAcknowledge[] = u8"确定";

void RunBox(QMessageBox::Icon icon, const QString &title, const QString &text) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *acknowledge = box.addButton(QString::fromUtf8(kAcknowledge), QMessageBox::AcceptRole);
    box.setDefaultButton(acknowledge);
    box.setEscapeButton(acknowledge);
    CentreOnScreen(box);
    box.exec();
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
