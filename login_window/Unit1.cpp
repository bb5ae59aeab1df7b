#include "login_window/Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "data/secret.h"
#include "desktop/TApplication.h"
#include "desktop/form_font.h"
#include "desktop/message_box.h"
#include "desktop/window_placement.h"
#include "login_window/diagnostics.h"
#include "login_window/name_box.h"
#include "login_window/trim.h"
#include "ui_Unit1.h"

TForm1 *Form1 = nullptr;

namespace {

// uic keeps only the stored size, and the stored size is the frame's.
constexpr QRect kStoredGeometry(192, 107, 414, 278);

// Shows a busy cursor while a statement waits for another program's lock or a slow answer.
void ShowWaiting(bool waiting) {
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent), store_(ADOConnection1, ADOQuery1) {
    Ui::TForm1 ui;
    {
        const desktop::FormFontScope storedFont(*this);
        ui.setupUi(this);
    }
    ComboBox1 = ui.ComboBox1;
    Edit1 = ui.Edit1;
    Button1 = ui.Button1;
    desktop::SetOuterGeometry(*this, kStoredGeometry);
    login_window::SetUpNameBox(*ComboBox1);
    ADOConnection1.SetWaitObserver(ShowWaiting);
    // While the database reader works, the window goes on painting and its timers run; no user input is
    // handled, so no handler starts a statement inside the one under way.
    ADOConnection1.SetWaitTicker([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    login_window::WatchForDiagnostics(*this);
    FormCreate();
    // The name box opens with the focus, and a name typed then replaces the listed one, as a drop-down's
    // text is selected when its window first shows.
    if (QLineEdit *edit = ComboBox1->lineEdit())
        edit->selectAll();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() try {
    // From here on no window of the program, this one included, gets a taskbar button.
    TApplication::SetTaskbarButtons(false);
    qCDebug(lcData) << "opening test.mdb beside the executable";
    store_.OpenDeployed();
    ShowNames(store_.TakeNames());
} catch (...) {
    // The data layer's messages hold no secret.
    qCDebug(lcData) << "failed:" << TApplication::ExceptionMessage();
    TApplication::HandleException();
}

void TForm1::ShowNames(user_store::NameList names) {
    ComboBox1->clear();
    ComboBox1->clearEditText();
    names_ = login_window::FillNameBox(*ComboBox1, std::move(names));
    // Counted only when the diagnostics are on.
    qCDebug(lcData) << "listed" << names_->rowCount() << "names," << login_window::UndecodableNames(*names_)
                    << "not UTF-8";
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
}

void TForm1::Button1Click() try {
    const data::Secret name = login_window::NameToCheck(*ComboBox1, names_);
    const data::Secret password = login_window::TrimmedCopy(Edit1->text().toUtf8());
    if (store_.ConnectLateServer()) {
        // The names the start could not list, and the name the user typed meanwhile.
        const QString typed = ComboBox1->currentText();
        ShowNames(store_.TakeNames());
        ComboBox1->setEditText(typed);
    }
    const auto outcome = store_.Check(name.View(), password.View());
    qCDebug(lcData) << "checked a pair:"
                    << (outcome == user_store::CheckOutcome::Matched ? "matched" : "no match");
    desktop::ShowMessage(outcome == user_store::CheckOutcome::Matched ? QStringLiteral("OK")
                                                                      : QStringLiteral("FAIL!"));
} catch (...) {
    // The data layer's messages hold no secret.
    qCDebug(lcData) << "failed:" << TApplication::ExceptionMessage();
    TApplication::HandleException();
}
