#include "login_window/name_box_accessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

#include "login_window/name_list_model.h"

namespace {

class NameBoxAccessible : public QAccessibleWidget {
public:
    explicit NameBoxAccessible(QComboBox &box) : QAccessibleWidget(&box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return widget()->accessibleName();
        case QAccessible::Value:
            return login_window::ShownName(Box()->currentText());
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = Box()->isEditable();
        state.hasPopup = true;
        return state;
    }

    // As Qt's own combo box interface: the list opens by the "show menu" action.
    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << QAccessibleActionInterface::showMenuAction();
    }
    void doAction(const QString &action) override {
        if (action == QAccessibleActionInterface::showMenuAction())
            Box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

    // Its children: the text field, then the list of names, as Qt's own combo box interface has them. The
    // list is the drop-down's view, a window of its own, so not among the box's child widgets. Its
    // interface makes an item's interface only when that item is asked for.
    int childCount() const override { return QAccessibleWidget::childCount() + (List() ? 1 : 0); }
    QAccessibleInterface *child(int index) const override {
        const int fields = QAccessibleWidget::childCount();
        if (index == fields)
            return List();
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        if (child && child == List())
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    QAccessibleInterface *List() const {
        QAbstractItemView *view = Box()->view();
        return view ? QAccessible::queryAccessibleInterface(view) : nullptr;
    }
    QComboBox *Box() const { return static_cast<QComboBox *>(widget()); }
};

} // namespace

void login_window::GiveNameBoxItsOwnName(QComboBox &box) {
    // The cache answers every later query: drop an interface Qt may have made already, then put ours in.
    if (QAccessibleInterface *existing = QAccessible::queryAccessibleInterface(&box))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    QAccessible::registerAccessibleInterface(new NameBoxAccessible(box));
}
