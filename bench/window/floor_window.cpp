// What any Qt program pays to show the login window's controls: the same three controls at the same
// geometry and title, with no data, no font of its own and nothing else. The window benchmark starts it
// beside the program and prints the two side by side.
//
// With --texts it shows what the program's window shows at its first paint, in the same font: the first
// name in the name box and the masked "Edit1". Qt lays out a line edit's text when it is set, before the
// window maps, so that text costs what the bare floor defers to its first paint.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <cstring>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    const bool texts = argc == 2 && std::strcmp(argv[1], "--texts") == 0;
    if (texts) {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPointSize(8);
        QApplication::setFont(font);
    }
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
    if (texts) {
        names->addItem(QStringLiteral("admin"));
        password->setText(QStringLiteral("Edit1"));
    }
    window.show();
    return application.exec();
}
