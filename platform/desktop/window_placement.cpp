#include "window_placement.h"

#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace {

// Runs `adjust` once, when the widget's native window is first exposed; the native window exists only
// from the widget's show event on.
class FirstExposeHook : public QObject {
public:
    FirstExposeHook(QWidget &widget, std::function<void(QWidget &)> adjust)
        : QObject(&widget), widget_(widget), adjust_(std::move(adjust)) {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == &widget_ && event->type() == QEvent::Show) {
            if (QWindow *window = widget_.windowHandle(); window && !window_) {
                window_ = window;
                window->installEventFilter(this);
            }
        } else if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
            window_->removeEventFilter(this);
            widget_.removeEventFilter(this);
            adjust_(widget_);
            deleteLater();
        }
        return false;
    }

private:
    QWidget &widget_;
    QWindow *window_ = nullptr;
    std::function<void(QWidget &)> adjust_;
};

} // namespace

void SetOuterGeometry(QWidget &window, const QRect &outer) {
    // Moved before the native window exists, the window manager places the frame there.
    window.move(outer.topLeft());
    window.resize(outer.size());
    new FirstExposeHook(window, [outer](QWidget &w) {
        const QRect frame = w.frameGeometry();
        const QSize frameExtra = frame.size() - w.geometry().size();
        if (frame.size() != outer.size())
            w.resize(outer.size() - frameExtra);
        if (frame.topLeft() != outer.topLeft())
            w.move(outer.topLeft());
    });
}

void CentreOnScreen(QWidget &window) {
    new FirstExposeHook(window, [](QWidget &w) {
        const QScreen *screen = w.screen();
        if (!screen)
            return;
        QRect frame = w.frameGeometry();
        frame.moveCenter(screen->geometry().center());
        w.move(frame.topLeft());
    });
}
