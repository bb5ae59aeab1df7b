#pragma once

#include <QByteArray>
#include <QWidget>

#include "data/ado/TADOConnection.h"
#include "data/ado/TADOQuery.h"
#include "user_store/user_store.h"

namespace login_window {
class NameListModel;
}
class QComboBox;
class QLineEdit;
class QPushButton;

// The login window. Its controls come from the stored layout (Unit1.ui), which also wires Button1Click.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The components, in the order of the stored layout. The window owns them all; the query closes before
    // the connection it runs on.
    TADOConnection ADOConnection1;
    TADOQuery ADOQuery1;
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;

private:
    void ShowNames(user_store::NameList names);

    // Drives the two components above.
    user_store::UserStore store_;
    // The name box's items, owned by the box; null until listed.
    login_window::NameListModel *names_ = nullptr;

public slots:
    // Runs once, from the constructor, before the window is first shown.
    void FormCreate();
    void Button1Click();
};

extern TForm1 *Form1;
