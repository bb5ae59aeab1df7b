#include "login_window/password_box_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <memory>

namespace {

bool Masked(const QLineEdit &box) { return box.echoMode() != QLineEdit::Normal; }

// The character the box masks with. The box set it from its style when it was made; a style changed since
// may not agree, so it is read from what the box shows where that can hold only masking characters: not
// in a box that shows its text while it is edited, nor where the platform shows the last typed character
// for a moment (before the caret).
QChar MaskCharacter(const QLineEdit &box) {
    const QString shown = box.displayText();
    if (box.echoMode() == QLineEdit::Password) {
        const qsizetype echoed = box.cursorPosition() - 1;
        const qsizetype read = echoed == 0 ? 1 : 0;
        if (read < shown.size() && shown.size() == box.text().size())
            return shown.at(read);
    }
    QStyleOptionFrame option;
    option.initFrom(&box);
    return QChar(box.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, &box));
}

// What the box shows for `length` characters of its text.
QString Masking(const QLineEdit &box, qsizetype length) {
    if (box.echoMode() == QLineEdit::NoEcho)
        return {};
    return QString(length, MaskCharacter(box));
}

QString ShownText(const QLineEdit &box) { return Masked(box) ? Masking(box, box.text().size()) : box.text(); }

class PasswordBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PasswordBoxAccessible(QLineEdit &box) : QAccessibleWidget(&box, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return widget()->accessibleName();
        case QAccessible::Value:
            // As Qt's own line edit interface gives it: a '*' a character.
            if (Masked(*Box()))
                return Box()->echoMode() == QLineEdit::NoEcho ? QString()
                                                              : QString(Box()->text().size(), u'*');
            return Box()->text();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !Box()->isReadOnly();
        state.readOnly = Box()->isReadOnly();
        state.selectableText = true;
        state.passwordEdit = Masked(*Box());
        return state;
    }

    // The text interface: the shown text, its selection and caret, all counted as the box counts them.
    QString text(int startOffset, int endOffset) const override {
        const QString shown = ShownText(*Box());
        if (startOffset < 0 || endOffset < startOffset || endOffset > shown.size())
            return {};
        return shown.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(ShownText(*Box()).size()); }
    int cursorPosition() const override { return Box()->cursorPosition(); }
    void setCursorPosition(int position) override { Box()->setCursorPosition(position); }
    int selectionCount() const override { return Box()->hasSelectedText() ? 1 : 0; }
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Box()->hasSelectedText())
            return;
        *startOffset = Box()->selectionStart();
        *endOffset = *startOffset + Box()->selectionLength();
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            Box()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0)
            Box()->setSelection(startOffset, endOffset - startOffset);
    }
    QRect characterRect(int offset) const override {
        const QString shown = ShownText(*Box());
        if (offset < 0 || offset >= shown.size())
            return {};
        // The box tells only where its caret stands; the characters are measured from there.
        const QFontMetrics metrics(Box()->font());
        const QRect caret = Box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int origin =
            caret.center().x() - metrics.horizontalAdvance(shown.left(Box()->cursorPosition()));
        const QRect local(origin + metrics.horizontalAdvance(shown.left(offset)), caret.top(),
                          metrics.horizontalAdvance(shown.at(offset)), caret.height());
        return QRect(Box()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override {
        const QPoint local = Box()->mapFromGlobal(point);
        return Box()->rect().contains(local) ? Box()->cursorPositionAt(local) : -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QLineEdit *Box() const { return static_cast<QLineEdit *>(widget()); }
};

// The box's text events, with its text replaced by what the box shows. Null for any other event.
std::unique_ptr<QAccessibleEvent> MaskedTextEvent(const QLineEdit &box, QAccessibleEvent &event) {
    switch (event.type()) {
    case QAccessible::TextInserted: {
        const auto &inserted = static_cast<QAccessibleTextInsertEvent &>(event);
        return std::make_unique<QAccessibleTextInsertEvent>(event.accessibleInterface(),
                                                            inserted.changePosition(),
                                                            Masking(box, inserted.textInserted().size()));
    }
    case QAccessible::TextRemoved: {
        const auto &removed = static_cast<QAccessibleTextRemoveEvent &>(event);
        return std::make_unique<QAccessibleTextRemoveEvent>(event.accessibleInterface(),
                                                            removed.changePosition(),
                                                            Masking(box, removed.textRemoved().size()));
    }
    case QAccessible::TextUpdated: {
        const auto &updated = static_cast<QAccessibleTextUpdateEvent &>(event);
        return std::make_unique<QAccessibleTextUpdateEvent>(
            event.accessibleInterface(), updated.changePosition(), Masking(box, updated.textRemoved().size()),
            Masking(box, updated.textInserted().size()));
    }
    default:
        return nullptr;
    }
}

QAccessible::UpdateHandler passedOn = nullptr;
bool filtering = false;

void FilterEvent(QAccessibleEvent *event);

// The event goes where it would have gone without us: to a handler installed before ours, else to the
// platform's bridge, which Qt calls only while no handler is installed.
void PassOn(QAccessibleEvent *event) {
    if (passedOn) {
        passedOn(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&FilterEvent);
}

void FilterEvent(QAccessibleEvent *event) {
    const auto *box = qobject_cast<const QLineEdit *>(event->object());
    if (!box || !Masked(*box)) {
        PassOn(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
        if (const auto masked = MaskedTextEvent(*box, *event); masked && masked->accessibleInterface())
            PassOn(masked.get());
        return;
    default:
        PassOn(event);
    }
}

} // namespace

void login_window::MaskPasswordBoxForAssistiveTechnology(QLineEdit &box) {
    if (!filtering) {
        filtering = true;
        passedOn = QAccessible::installUpdateHandler(&FilterEvent);
    }
    // The cache answers every later query: drop an interface Qt may have made already, then put ours in.
    if (QAccessibleInterface *existing = QAccessible::queryAccessibleInterface(&box))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    QAccessible::registerAccessibleInterface(new PasswordBoxAccessible(box));
}
