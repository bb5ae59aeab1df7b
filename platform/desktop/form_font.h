#pragma once

#include <QFont>
#include <QObject>

class QWidget;

namespace desktop {

// While it lives, the application's font follows the font the form is given (by its stored layout, as
// the layout is applied); at its end the application has its own font again, so boxes keep it. Set back
// by the program, that font no longer follows a change of the desktop's font while the program runs.
//
// Qt asks fontconfig for every font with the application's family added to the request: for a form font
// of another family, and one not installed at that ("MS Sans Serif"), that doubles the work, about 5 M
// instructions (1.3 ms) of a 30 ms start. Built under the form's own font, the controls pay it once.
class FormFontScope : public QObject {
public:
    explicit FormFontScope(QWidget &form);
    ~FormFontScope() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &form_;
    const QFont applicationFont_;
    bool followed_ = false;
};

} // namespace desktop
