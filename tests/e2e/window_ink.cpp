// Prints how many pixel columns of the upper half of a window hold ink (pixels other than the window's
// corner): in a message box that is the text row, so a longer answer shows in more columns. The picture
// is saved too when a file is named. Usage: window-ink WINDOW-ID [PNG]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[]) {
    QGuiApplication application(argc, argv);
    bool ok = false;
    const WId id = argc >= 2 ? QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0) : 0;
    if (!ok || argc > 3) {
        std::fprintf(stderr, "usage: window-ink WINDOW-ID [PNG]\n");
        return 2;
    }
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(id).toImage();
    if (image.isNull() || (argc == 3 && !image.save(QString::fromLocal8Bit(argv[2])))) {
        std::fprintf(stderr, "cannot read window %s\n", argv[1]);
        return 1;
    }
    const QRgb background = image.pixel(0, 0);
    int columns = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height() / 2; ++y)
            if (image.pixel(x, y) != background) {
                ++columns;
                break;
            }
    std::printf("%d\n", columns);
    return 0;
}
