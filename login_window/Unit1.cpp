#include "login_window/Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QUtf8StringView>

#include <algorithm>
#include <string>

#include "data/secret.h"
#include "desktop/TApplication.h"
#include "desktop/form_font.h"
#include "desktop/message_box.h"
#include "desktop/window_placement.h"
#include "login_window/diagnostics.h"
#include "login_window/name_box_accessible.h"
#include "login_window/name_completer.h"
#include "login_window/name_list_model.h"
#include "login_window/trim.h"
#include "ui_Unit1.h"
#include "user_store/user_database.h"
#include "user_store/user_queries.h"

TForm1 *Form1 = nullptr;

namespace {

// uic keeps only the stored size, and the stored size is the frame's.
constexpr QRect kStoredGeometry(192, 107, 414, 278);

// The trimmed text as UTF-8, and our copies of it wiped: it may be a password.
std::string TrimmedUtf8(const QString &text) {
    QByteArray bytes = text.toUtf8();
    std::string trimmed(login_window::Trim(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    data::Wipe(bytes.data(), std::size_t(bytes.size()));
    return trimmed;
}

// Shows a busy cursor while a statement waits for another program's lock or a slow answer.
void ShowWaiting(bool waiting) {
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // No input is handled meanwhile; the cursor only has to reach the screen.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

// The box's own completer, set up alike, but one that can search a list not in its order quickly.
void UseNameCompleter(QComboBox &box) {
    // The line edit may delete its old completer itself.
    const QPointer<QCompleter> own = box.completer();
    box.setCompleter(new login_window::NameCompleter(box.lineEdit()));
    delete own.data();
}

// One model over the one copy of the names, which the completer searches too.
NameListModel *FillNameBox(QComboBox &box, user_store::NameList names) {
    auto *model = new NameListModel(std::move(names), &box);
    box.setModel(model);
    if (auto *completer = dynamic_cast<login_window::NameCompleter *>(box.completer()))
        completer->SetNames(*model);
    return model;
}

int UndecodableNames(const NameListModel &names) {
    int count = 0;
    for (int row = 0; row < names.rowCount(); ++row) {
        const std::string_view name = names.StoredName(row);
        count += QUtf8StringView(name.data(), qsizetype(name.size())).isValidUtf8() ? 0 : 1;
    }
    return count;
}

// Qt's inline completion keeps the letter case as typed; a classic drop-down shows the listed name as it
// stands, with the part not typed selected.
void ShowCompletionAsListed(QComboBox &box) {
    QCompleter *completer = box.completer();
    QLineEdit *edit = box.lineEdit();
    if (!completer || !edit)
        return;
    QObject::connect(
        completer, qOverload<const QString &>(&QCompleter::highlighted), edit, [edit](const QString &name) {
            const int typed = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            edit->setText(name);
            edit->setSelection(int(name.size()), typed - int(name.size()));
        });
}

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent) {
    Ui::TForm1 ui;
    {
        const desktop::FormFontScope storedFont(*this);
        ui.setupUi(this);
    }
    ComboBox1 = ui.ComboBox1;
    Edit1 = ui.Edit1;
    Button1 = ui.Button1;
    desktop::SetOuterGeometry(*this, kStoredGeometry);
    // Without uniform item sizes the drop-down measures every name before it opens.
    if (auto *list = qobject_cast<QListView *>(ComboBox1->view()))
        list->setUniformItemSizes(true);
    UseNameCompleter(*ComboBox1);
    ShowCompletionAsListed(*ComboBox1);
    login_window::GiveNameBoxItsOwnName(*ComboBox1);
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
    user_store::OpenUserDatabase(ADOConnection1);
    user_store::AttachQuery(ADOQuery1, ADOConnection1);
    passwordStorage_ = user_store::ReadPasswordStorage(ADOQuery1);
    user_store::NameList names = user_store::TakeNameList(ADOQuery1);
    ComboBox1->clear();
    ComboBox1->clearEditText();
    names_ = FillNameBox(*ComboBox1, std::move(names));
    // Counted only when the diagnostics are on.
    qCDebug(lcData) << "listed" << names_->rowCount() << "names," << UndecodableNames(*names_) << "not UTF-8";
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
} catch (...) {
    // The data layer's messages hold no secret.
    qCDebug(lcData) << "failed:" << TApplication::ExceptionMessage();
    TApplication::HandleException();
}

QByteArray TForm1::NameToCheck() const {
    const int index = ComboBox1->currentIndex();
    if (names_ && index >= 0 && index < names_->rowCount() &&
        ComboBox1->currentText() == ComboBox1->itemText(index)) {
        const std::string_view stored = names_->StoredName(index);
        if (!QUtf8StringView(stored.data(), qsizetype(stored.size())).isValidUtf8())
            return QByteArray(stored.data(), qsizetype(stored.size()));
    }
    return ComboBox1->currentText().toUtf8();
}

void TForm1::Button1Click() try {
    const QByteArray shown = NameToCheck();
    const std::string name(
        login_window::Trim(std::string_view(shown.constData(), std::size_t(shown.size()))));
    std::string typed = TrimmedUtf8(Edit1->text());
    const data::Secret password(typed);
    data::Wipe(typed.data(), typed.size());
    const auto outcome = user_store::CheckPair(ADOQuery1, name, password.View(), passwordStorage_);
    qCDebug(lcData) << "checked a pair:"
                    << (outcome == user_store::CheckOutcome::Matched ? "matched" : "no match");
    desktop::ShowMessage(outcome == user_store::CheckOutcome::Matched ? QStringLiteral("OK")
                                                                      : QStringLiteral("FAIL!"));
} catch (...) {
    // The data layer's messages hold no secret.
    qCDebug(lcData) << "failed:" << TApplication::ExceptionMessage();
    TApplication::HandleException();
}
