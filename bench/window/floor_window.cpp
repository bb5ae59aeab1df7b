// What any Qt program pays to show the login window's controls: the same three controls at the same
// geometry and title, with no data, no font of its own and nothing else. The window benchmark starts it
// beside the program and prints the two side by side.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Form1"));
    window.move(192, 107);
    window.resize(414, 278);
    auto *names = new QComboBox(&window);
    names->setEditable(true);
    names->setGeometry(120, 72, 145, 21);
    auto *password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    password->setGeometry(120, 96, 145, 21);
    auto *ok = new QPushButton(QStringLiteral("ok"), &window);
    ok->setGeometry(160, 144, 75, 25);
    window.show();
    return application.exec();
}
