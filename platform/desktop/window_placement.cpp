#include "desktop/window_placement.h"

#include <QEvent>
#include <QMargins>
#include <QPointF>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <utility>

namespace desktop {

namespace {

// A window manager reports the frame around a new window late, under load only after the window's first
// expose, and without moving the window itself: `adjust` runs at the first expose, and again whenever
// the frame's extents change during a short settling time. Between those the place is left alone, so a
// move by the user is never undone. It must do nothing once the window stands right.
class PlacementHook : public QObject {
public:
    PlacementHook(QWidget &widget, std::function<void(QWidget &)> adjust)
        : QObject(&widget), widget_(widget), adjust_(std::move(adjust)) {
        widget.installEventFilter(this);
        connect(&retry_, &QTimer::timeout, this, [this] {
            if (window_ && Extents() != extents_)
                Adjust();
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The native window exists only from the widget's show event on.
        if (watched == &widget_ && event->type() == QEvent::Show && !window_) {
            if ((window_ = widget_.windowHandle()))
                window_->installEventFilter(this);
        } else if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed() &&
                   !retry_.isActive()) {
            Adjust();
            retry_.start(kRetryMs);
            QTimer::singleShot(kSettleMs, this, &QObject::deleteLater);
        }
        return false;
    }

private:
    // The native window learns the frame first; the widget's own idea of it, which `adjust` measures by,
    // may follow only at its next move. A change of either is news.
    std::pair<QMargins, QMargins> Extents() const {
        const QRect frame = widget_.frameGeometry(), inner = widget_.geometry();
        return {window_->frameMargins(),
                QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                         frame.right() - inner.right(), frame.bottom() - inner.bottom())};
    }

    void Adjust() {
        extents_ = Extents();
        adjust_(widget_);
    }

    static constexpr int kRetryMs = 25;
    static constexpr int kSettleMs = 500;
    QWidget &widget_;
    QWindow *window_ = nullptr;
    std::pair<QMargins, QMargins> extents_;
    QTimer retry_;
    std::function<void(QWidget &)> adjust_;
};

} // namespace

void SetOuterGeometry(QWidget &window, const QRect &outer) {
    const qreal scale = window.screen() ? window.screen()->devicePixelRatio() : 1.0;
    const QPoint place = (QPointF(outer.topLeft()) / scale).toPoint();
    // Moved before the native window exists, the window manager places the frame there.
    window.move(place);
    window.resize(outer.size());
    new PlacementHook(window, [place, size = outer.size()](QWidget &w) {
        const QRect frame = w.frameGeometry();
        const QSize frameExtra = frame.size() - w.geometry().size();
        if (frame.size() != size)
            w.resize(size - frameExtra);
        if (frame.topLeft() != place)
            w.move(place);
    });
}

void CentreOnScreen(QWidget &window) {
    new PlacementHook(window, [](QWidget &w) {
        const QScreen *screen = w.screen();
        if (!screen)
            return;
        QRect frame = w.frameGeometry();
        const QPoint current = frame.topLeft();
        frame.moveCenter(screen->geometry().center());
        if (frame.topLeft() != current)
            w.move(frame.topLeft());
    });
}

} // namespace desktop
