/*
 * Builds the main window. The controls come from the generated form; the timer, the two file
 * dialogs and the About menu are added by hand. Every signal is routed through vcl::Guard to a
 * handler that lives with its subject: the port lists, reception or transmission. The global Form1
 * is cleared when its window is destroyed, and the task icon is made only when first asked for.
 */
#include "app/Unit1.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/TaskIcon.h"
#include "app/Timings.h"
#include "app/WindowIcon.h"
#include "ui_Unit1.h"
#include "vcl/Application.h"
#include "vcl/BitBtn.h"
#include "vcl/FileDialogs.h"
#include "vcl/Form.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(vcl::TApplication* /*Owner*/) : QWidget(nullptr) {
    // The controls come from the form description (Unit1.ui).
    Ui::TForm1 ui;
    // ui is a local: only the widget pointers it holds outlive this constructor, copied into the
    // members below.
    vcl::BuildForm(this, [&] { ui.setupUi(this); });
    ComboBox1 = ui.ComboBox1;
    ComboBox2 = ui.ComboBox2;
    Button1 = ui.Button1;
    Button2 = ui.Button2;
    Label1 = ui.Label1;
    Label2 = ui.Label2;
    Label3 = ui.Label3;
    BitBtn1 = ui.BitBtn1;
    Memo1 = ui.Memo1;
    Button3 = ui.Button3;
    Label4 = ui.Label4;

    setWindowIcon(WindowIcon());

    // The components without an area.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Not started here; each tick runs Timer1Timer, which a reception uses to look at its dump
    // every 100 ms.
    Timer1->setInterval(kPollInterval);

    SaveDialog1 = new vcl::TSaveDialog(this);
    SaveDialog1->DefaultExt = QStringLiteral("ZUX");
    SaveDialog1->Options = vcl::ofOverwritePrompt;
    SaveDialog1->Filter = QStringLiteral("ZUXデータ|*.ZUX");

    OpenDialog1 = new vcl::TOpenDialog(this);
    OpenDialog1->Options = vcl::ofHideReadOnly;
    OpenDialog1->Filter = QStringLiteral("ZUXファイル|*.ZUX|syxファイル|*.syx");
    OpenDialog1->FilterIndex = 1;

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    About1 = PopupMenu1->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
    // The request's position is in window coordinates, so it is mapped to the screen before the
    // menu pops up there.
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(mapToGlobal(pos)); });

    // Every event enters its handler through the guard; the handler is given
    // the component that raised the event.
    auto wire = [this](auto* sender, auto signal, void (TForm1::*handler)(QObject*)) {
        // sender and handler are captured by value because wire returns long before any signal
        // fires. With this as the context object, the connection goes away with the window.
        connect(sender, signal, this, [this, sender, handler] {
            vcl::Guard([&] { (this->*handler)(sender); });
        });
    };
    // activated fires only on a user's choice, so setting the index from code (FormCreate's reset
    // to -1) runs no handler.
    wire(ComboBox2, &QComboBox::activated, &TForm1::ComboBox2Change);
    wire(ComboBox1, &QComboBox::activated, &TForm1::ComboBox1Change);
    wire(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    wire(BitBtn1, &QPushButton::clicked, &TForm1::BitBtn1Click);
    wire(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    wire(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    wire(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    wire(About1, &QAction::triggered, &TForm1::About1Click);
}

TForm1::~TForm1() {
    // Deleted in the destructor's body, which runs before QWidget's destructor tears down the
    // children, so the dialogs go while the window still exists.
    delete SaveDialog1;
    delete OpenDialog1;
    // Cleared only when it points at this window, so destroying any other TForm1 leaves the global
    // alone.
    if (Form1 == this) Form1 = nullptr;
}

TaskIcon& TForm1::taskIcon() {
    // Parented to the window, so the icon is deleted with it, and its destructor takes back
    // whatever is still shown.
    if (!taskIcon_) taskIcon_ = new TaskIcon(this);
    return *taskIcon_;
}

void TForm1::Button3Click(QObject*) { Memo1->setPlainText(QString()); }

void TForm1::About1Click(QObject*) {
    vcl::Application->MessageBox(QStringLiteral("ZUX Filer Ver0.1"), QStringLiteral("about"), vcl::MB_OK);
}
