#include "desktop/form_font.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace desktop {

FormFontScope::FormFontScope(QWidget &form) : form_(form), applicationFont_(QApplication::font()) {
    form.installEventFilter(this);
}

FormFontScope::~FormFontScope() {
    form_.removeEventFilter(this);
    // The controls keep the form's font: it is theirs by inheritance, whatever the application's.
    if (followed_)
        QApplication::setFont(applicationFont_);
}

bool FormFontScope::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &form_ && event->type() == QEvent::FontChange && form_.font() != QApplication::font()) {
        followed_ = true;
        QApplication::setFont(form_.font());
    }
    return false;
}

} // namespace desktop
