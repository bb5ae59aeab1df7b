// The application object's boxes, failure handling and fatal-error path.
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <stdexcept>

#include "box_watcher.h"
#include "desktop/TApplication.h"
#include "desktop/form_font.h"
#include "desktop/message_box.h"
#include "desktop/png_image.h"
#include "desktop/window_placement.h"
#include "gui_test_main.h"

// Kept outside the anonymous namespace. The fatal test expects the type to read exactly
// EOleSysError in the box text.
struct EOleSysError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace {

// Three kinds of thrown value: a standard exception, a type derived from it, and an int, which
// only catch (...) can take.
enum class Failure { RuntimeError, OwnType, NotAnException };
// Every enumerator throws, so the function never returns normally.
void Throw(Failure failure) {
    switch (failure) {
    case Failure::RuntimeError:
        throw std::runtime_error("the disk is on fire");
    case Failure::OwnType:
        throw EOleSysError("Class not registered");
    case Failure::NotAnException:
        throw 42;
    }
}

// Throws from its event handler, as a handler without a guard would.
class ThrowingObject : public QObject {
public:
    // Counts the User events received, so a test can see that each send reached the handler before
    // it threw.
    int handled = 0;

protected:
    // Only QEvent::User throws. Every other event goes to QObject::event, so creating and
    // destroying the object work as usual.
    bool event(QEvent *event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++handled;
        throw std::runtime_error("escaped an event handler");
    }
};

// Passes when the frame's centre is within one pixel of the primary screen's centre on both axes.
// The pixel allows for integer rounding of centres, for example with an odd width.
void VerifyCentredOnScreen(const QRect &frame) {
    const QPoint offset = frame.center() - QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                                            .arg(frame.x())
                                                                            .arg(frame.y())
                                                                            .arg(frame.width())
                                                                            .arg(frame.height())));
}

} // namespace

// Lets Failure serve as a QTest data column.
Q_DECLARE_METATYPE(Failure)

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    // The icon's decoder gives what Qt's own reader gives, translucency and colour order included, and
    // nothing for bytes that are no whole PNG.
    void pngDecodesAsQtReadsIt() {
        // Each pixel gets its own colour and alpha. Pixel (0,0) is opaque; pixel (6,4) has red
        // 216, green 240, blue 80 and alpha 255 - 10*20 = 55. Any swap of channels or any lost
        // translucency therefore shows up in the comparisons.
        QImage drawn(7, 5, QImage::Format_ARGB32);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                drawn.setPixel(x, y, qRgba(x * 36, y * 60, 200 - x * 20, 255 - (x + y) * 20));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && drawn.save(&buffer, "PNG"));
        const QImage decoded = desktop::DecodePng(png);
        QCOMPARE(decoded.format(), QImage::Format_ARGB32);
        // Qt's own reader is the reference. Its result is converted to ARGB32 because it may
        // return another format.
        QCOMPARE(decoded, QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32));
        // A direct check against what was drawn. (6,4) is the corner with the lowest alpha.
        QCOMPARE(decoded.pixel(6, 4), drawn.pixel(6, 4));
        // Half the bytes make a truncated PNG; a GIF header and empty input are not PNGs at all.
        // Each of these must give a null image.
        QVERIFY(desktop::DecodePng(png.left(png.size() / 2)).isNull());
        QVERIFY(desktop::DecodePng(QByteArray("GIF89a not a PNG")).isNull());
        QVERIFY(desktop::DecodePng(QByteArray()).isNull());
    }

    void messageBoxIsPlainModalAndCentred() {
        // Created before the call, because ShowMessage blocks until the watcher's timer closes the
        // box.
        BoxWatcher watcher;
        desktop::ShowMessage(QStringLiteral("OK"));
        QCOMPARE(watcher.Seen().size(), 1);
        const SeenBox &box = watcher.Seen().front();
        QCOMPARE(box.title, QGuiApplication::applicationDisplayName());
        QCOMPARE(box.title, QStringLiteral("desktop_test"));
        QCOMPARE(box.text, QStringLiteral("OK"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        // The box must have exactly one button with this label, and that button is also the
        // default one.
        QCOMPARE(box.buttons, QStringList{QStringLiteral("确定")});
        QCOMPARE(box.defaultButton, QStringLiteral("确定"));
        QCOMPARE(box.modality, Qt::ApplicationModal);
        VerifyCentredOnScreen(box.frame);
    }

    void errorBoxShowsTheFailure_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("standard exception") << Failure::RuntimeError << QStringLiteral("the disk is on fire");
        QTest::newRow("derived type") << Failure::OwnType << QStringLiteral("Class not registered");
        // An int carries no message, so the box text names the thrown type instead.
        QTest::newRow("not an exception class") << Failure::NotAnException << QStringLiteral("Exception int.");
        // clang-format on
    }
    void errorBoxShowsTheFailure() {
        QFETCH(Failure, failure);
        QFETCH(QString, text);
        BoxWatcher watcher;
        try {
            // Thrown and caught here so that HandleException runs inside an active catch, where
            // the current exception is still in flight.
            Throw(failure);
        } catch (...) {
            TApplication::HandleException();
        }
        QCOMPARE(watcher.Seen().size(), 1);
        const SeenBox &box = watcher.Seen().front();
        QCOMPARE(box.title, QGuiApplication::applicationDisplayName());
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons.size(), 1);
        QCOMPARE(box.modality, Qt::ApplicationModal);
        VerifyCentredOnScreen(box.frame);
    }

    // The backstop: the failure is shown and the loop goes on with the next event.
    void failureEscapingAnEventHandlerIsShown() {
        ThrowingObject object;
        // Two rounds: the second shows that the object and the event loop still work after the
        // first failure was shown.
        for (int round = 1; round <= 2; ++round) {
            BoxWatcher watcher;
            QEvent event(QEvent::User);
            // The test expects sendEvent to return true and the exception not to reach this frame.
            QVERIFY(QCoreApplication::sendEvent(&object, &event));
            QCOMPARE(object.handled, round);
            QCOMPARE(watcher.Seen().size(), 1);
            QCOMPARE(watcher.Seen().front().text, QStringLiteral("escaped an event handler"));
            QCOMPARE(watcher.Seen().front().icon, QMessageBox::Critical);
        }
    }

    void failureWhileCreatingWindowsIsFatal_data() {
        // one row a line reads as a table
        // clang-format off
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::newRow("standard exception") << Failure::RuntimeError << QStringLiteral("std::runtime_error") << QStringLiteral("the disk is on fire");
        QTest::newRow("derived type") << Failure::OwnType << QStringLiteral("EOleSysError") << QStringLiteral("Class not registered");
        // An int has no message, so for this row the text is only required to name the type.
        QTest::newRow("not an exception class") << Failure::NotAnException << QStringLiteral("int") << QString();
        // clang-format on
    }
    void failureWhileCreatingWindowsIsFatal() {
        QFETCH(Failure, failure);
        QFETCH(QString, type);
        QFETCH(QString, message);
        BoxWatcher watcher;
        QWidget *created = nullptr;
        // Run receives the step that creates windows. A throw from that step must make Run show
        // the fatal box and return 1.
        const int exitCode = static_cast<TApplication *>(qApp)->Run([&] {
            // Kept so the test can check afterwards that this window was never shown, and then
            // delete it.
            created = new QWidget;
            Throw(failure);
        });
        QCOMPARE(exitCode, 1);
        QCOMPARE(watcher.Seen().size(), 1);
        const SeenBox &box = watcher.Seen().front();
        QCOMPARE(box.title, QStringLiteral("Application Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons.size(), 1);
        QCOMPARE(box.modality, Qt::ApplicationModal);
        // The fatal box must come up while no other top-level window is visible.
        QVERIFY(!box.otherWindowVisible);
        QVERIFY2(box.text.contains(QStringLiteral("Exception %1 in module desktop_test").arg(type)),
                 qPrintable(box.text));
        QVERIFY2(box.text.endsWith(message), qPrintable(box.text));
        QVERIFY(created && !created->isVisible());
        delete created;
    }

    // Offscreen there is no X11 connection: asking for no taskbar button must be harmless there.
    void mainWindowIsShownAndClosingEndsTheLoop() {
        // Switched off for this test and back on at its end, so later tests see the default.
        TApplication::SetTaskbarButtons(false);
        auto &application = *static_cast<TApplication *>(qApp);
        QWidget *main = nullptr;
        bool wasShown = false;
        // Queued before Run, so it fires once Run's loop is going. It waits for the form, notes
        // that the form was visible and closes it. Closing the form must end Run with 0.
        QTimer::singleShot(0, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(main));
            wasShown = main->isVisible();
            main->close();
        });
        // CreateForm stores the new form in main, which the single-shot callback then reads.
        QCOMPARE(application.Run([&] { application.CreateForm(main); }), 0);
        QVERIFY(wasShown);
        TApplication::SetTaskbarButtons(true);
    }

    // Controls built while the scope lives take the form's font; afterwards the application has its own
    // again, and what is built then (a box) takes that.
    void formFontScopeLendsTheFormsFontWhileBuilding() {
        const QFont applicationFont = QApplication::font();
        // The font the form will take while the scope lives; it differs from the application font,
        // so the comparisons can tell the two apart.
        QFont stored(QStringLiteral("MS Sans Serif"));
        stored.setPointSize(8);
        QWidget form;
        QLineEdit *control = nullptr;
        {
            // The scope exists before the form gets its font. The test expects the application
            // font to follow the form's setFont while the scope lives and to be restored when the
            // scope ends.
            const desktop::FormFontScope scope(form);
            form.setFont(stored);
            QCOMPARE(QApplication::font(), stored);
            // Made as a child of the form while the scope lives; the test expects it to keep the
            // stored font after the scope ends.
            control = new QLineEdit(QStringLiteral("Edit1"), &form);
        }
        QCOMPARE(QApplication::font(), applicationFont);
        QCOMPARE(form.font(), stored);
        QCOMPARE(control->font(), stored);
        // A widget made after the scope ends must get the application's own font back.
        QCOMPARE(QWidget().font(), applicationFont);

        // A form given no font of its own leaves the application's alone.
        QWidget plain;
        { const desktop::FormFontScope scope(plain); }
        QCOMPARE(QApplication::font(), applicationFont);
    }

    // The place is applied again only while the frame around it changes; a move made meanwhile (the user
    // dragging the window at once) stands.
    void placedWindowKeepsAnEarlyMove() {
        QWidget window;
        // The comparison after showing expects the frame itself at 40,30 with size 300x200.
        desktop::SetOuterGeometry(window, QRect(40, 30, 300, 200));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.frameGeometry(), QRect(40, 30, 300, 200));
        // The move happens right after exposure, inside the time in which the placement is still
        // being applied.
        window.move(120, 90);
        QTest::qWait(700); // past the settling time
        // The early move must survive the settling period instead of being undone by the stored
        // place.
        QCOMPARE(window.frameGeometry().topLeft(), QPoint(120, 90));
    }
};

USERLOGIN_GUI_TEST_MAIN(DesktopTest)
#include "desktop_test.moc"
