#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "box_watcher.h"

class QComboBox;
class TForm1;

// The login window as a test meets it: made over what the test put beside the program first (test.mdb or
// userlogin.connection, and the password setting), with the boxes its start-up showed.
class StartedWindow {
public:
    enum class Shown {
        No,
        Exposed,
        Active, // it has the keyboard, as typing needs
    };

    // Made, then shown and waited for unless `shown` is No.
    explicit StartedWindow(Shown shown = Shown::No);
    ~StartedWindow();
    StartedWindow(const StartedWindow &) = delete;
    StartedWindow &operator=(const StartedWindow &) = delete;

    TForm1 *get() const noexcept { return form_.get(); }
    TForm1 *operator->() const noexcept { return form_.get(); }
    TForm1 &operator*() const noexcept { return *form_; }

    const QList<SeenBox> &StartBoxes() const noexcept { return startBoxes_; }
    // Whether it started as most tests need: no box at start, and shown as asked. Says why not on the
    // test's log.
    bool Started() const;

private:
    std::unique_ptr<TForm1> form_;
    QList<SeenBox> startBoxes_;
    bool shown_ = true;
};

// The boxes a click on ok brought up.
QList<SeenBox> PressOk(TForm1 &form);
// The same with this name and password typed first.
QList<SeenBox> PressOk(TForm1 &form, const QString &name, const QString &password);

QStringList ListedNames(const QComboBox &box);
