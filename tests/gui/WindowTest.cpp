// The main window as it opens, its log, the About box, the exception display.
#include <QDir>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <stdexcept>

#include "support/AppFixture.h"
#include "support/Dialogs.h"
#include "vcl/BitBtn.h"
#include "vcl/FileDialogs.h"
#include "vcl/Memo.h"

namespace {

using zuxtest::AppFixture;

// Colours the table expects on particular controls.
const QColor kBlack(0, 0, 0), kFuchsia(255, 0, 255), kMaroon(128, 0, 0);

// One control as the window must create it, checked by OpensAsDescribed and used by geometries().
struct Control {
    const char* name;
    const char* kind;     // Qt class
    QRect geometry;       // labels: place only, they take the size of their text
    const char* text = "";
    int tabIndex = -1;    // -1: takes no focus
    bool enabled = true;
    int pixelSize = 12;   // the window's font
    QColor colour;        // invalid: the window's text colour
    bool bold = false;
    bool italic = false;
};

// The window's controls, from the top of the window down.
const Control kControls[] = {
    {.name = "Label2", .kind = "QLabel", .geometry = {8, 8, 97, 16}, .text = "IN device", .pixelSize = 16,
     .colour = kBlack},
    {.name = "ComboBox2", .kind = "vcl::TComboBox", .geometry = {8, 24, 250, 20}, .tabIndex = 0},
    {.name = "Button2", .kind = "QPushButton", .geometry = {264, 24, 75, 25}, .text = "RECEIVE", .tabIndex = 1,
     .enabled = false, .colour = kBlack},
    {.name = "Label3", .kind = "QLabel", .geometry = {8, 56, 89, 16}, .text = "OUT device", .pixelSize = 16,
     .colour = kBlack},
    {.name = "ComboBox1", .kind = "vcl::TComboBox", .geometry = {8, 72, 250, 20}, .tabIndex = 2},
    {.name = "Button1", .kind = "QPushButton", .geometry = {264, 72, 75, 25}, .text = "TRANSMIT", .tabIndex = 3,
     .enabled = false, .colour = kBlack},
    {.name = "BitBtn1", .kind = "vcl::TBitBtn", .geometry = {8, 104, 75, 25}, .text = "STOP", .tabIndex = 4,
     .enabled = false},
    {.name = "Memo1", .kind = "QPlainTextEdit", .geometry = {96, 104, 241, 81}, .tabIndex = 6},
    {.name = "Button3", .kind = "QPushButton", .geometry = {8, 136, 75, 25}, .text = "Log Clear", .tabIndex = 5},
    {.name = "Label1", .kind = "QLabel", .geometry = {0, 176, 84, 19}, .text = "ZUX Filer", .pixelSize = 19,
     .colour = kFuchsia, .bold = true, .italic = true},
    {.name = "Label4", .kind = "QLabel", .geometry = {104, 184, 231, 12}, .text = "for MIDI music sequencer ZUX",
     .colour = kMaroon, .italic = true},
};

// Unknown widget kinds return "?", which matches no text in the table, so an unexpected class
// fails the text check as well.
QString textOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    return QStringLiteral("?");
}

// Current geometry of every control by name; tests compare two snapshots to prove that nothing
// moved.
QMap<QString, QRect> geometries() {
    QMap<QString, QRect> out;
    for (const Control& c : kControls) out[c.name] = Form1->findChild<QWidget*>(c.name)->geometry();
    return out;
}

using WindowTest = AppFixture;

TEST_F(WindowTest, OpensAsDescribed) {
    EXPECT_EQ(Form1->windowTitle(), "MIDI ZUX Filer");
    EXPECT_EQ(application().Title, "MIDI music sequencer ZUX data filer");
    // The outer size includes the frame (offscreen windows get a thin one too).
    EXPECT_EQ(Form1->frameGeometry(), QRect(260, 140, 370, 240));
    const Qt::WindowFlags flags = Form1->windowFlags();
    EXPECT_TRUE(Form1->isWindow());
    // The window is resizable: it has no fixed-size hint, and its size limits are Qt's widest.
    EXPECT_FALSE(flags & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_EQ(Form1->minimumSize(), QSize(0, 0));
    EXPECT_EQ(Form1->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(Form1->palette().color(QPalette::Window), Form1->palette().color(QPalette::Button));
    EXPECT_EQ(QFontInfo(Form1->font()).family(), "IPAPGothic");
    EXPECT_EQ(Form1->font().pixelSize(), 12);
    EXPECT_FALSE(Form1->windowIcon().isNull());
    // The icon's images a window draws, each at its own size and drawn from
    // the image of that size.
    const QIcon icon = Form1->windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(64, 64)));
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        EXPECT_LE(size.width(), 64);
        const auto format = QImage::Format_ARGB32_Premultiplied;
        // Each size is compared with its own resource image; for example, 16 maps to
        // ":/icon/zuxfiler-16.png".
        const QImage file(QStringLiteral(":/icon/zuxfiler-%1.png").arg(size.width()));
        ASSERT_FALSE(file.isNull());
        // Both images are converted to one pixel format, so a difference in storage format alone
        // cannot fail the comparison.
        EXPECT_EQ(icon.pixmap(size).toImage().convertToFormat(format), file.convertToFormat(format));
    }

    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* w = Form1->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), Form1);
        EXPECT_STREQ(w->metaObject()->className(), c.kind);
        // For labels only the position is fixed; their size must equal the size hint.
        if (qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
            EXPECT_EQ(w->size(), w->sizeHint()) << "a label takes the size of its text";
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
        } else {
            EXPECT_EQ(w->geometry(), c.geometry);
            EXPECT_NE(w->focusPolicy() & Qt::TabFocus, 0);
        }
        EXPECT_EQ(textOf(w), c.text);
        EXPECT_EQ(w->isEnabled(), c.enabled);
        const QFontInfo font(w->font());
        EXPECT_EQ(font.family(), "IPAPGothic");
        EXPECT_EQ(w->font().pixelSize(), c.pixelSize);
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(font.italic(), c.italic);
        // Buttons are checked in the ButtonText role and labels in WindowText. An invalid colour
        // falls back to the window's text colour.
        const QColor colour = c.colour.isValid() ? c.colour : Form1->palette().color(QPalette::WindowText);
        const auto role = qobject_cast<QAbstractButton*>(w) ? QPalette::ButtonText : QPalette::WindowText;
        // The skipped controls are exactly the rows without a colour, so the palette check runs on
        // the four labels and the two text buttons.
        if (!qobject_cast<QComboBox*>(w) && !qobject_cast<QPlainTextEdit*>(w) &&
            w->objectName() != "BitBtn1" && w->objectName() != "Button3") {
            EXPECT_EQ(w->palette().color(QPalette::Active, role), colour);
        }
    }

    // Pick-only lists, filled in the order given, items 12 px high.
    for (QComboBox* list : {Form1->ComboBox1, Form1->ComboBox2}) {
        EXPECT_FALSE(list->isEditable());
        EXPECT_EQ(list->currentIndex(), -1);
        list->clear();
        list->addItem("b");
        list->addItem("a");
        EXPECT_EQ(list->itemText(0), "b");
        // The popup is shown so the view lays out its rows before the row height is measured.
        list->showPopup();
        EXPECT_EQ(list->view()->sizeHintForRow(0), 12);
        list->hidePopup();
    }
    // The log: read-only, vertical scroll bar only, long lines wrap.
    EXPECT_TRUE(Form1->Memo1->isReadOnly());
    EXPECT_EQ(Form1->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(Form1->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A long file name without spaces wraps as well.
    vcl::MemoLinesAdd(Form1->Memo1, "RECEIVE:saved(" + QString(80, 'x') + ".ZUX)");
    // Events are processed so the text is laid out before its lines are counted.
    QApplication::processEvents();
    EXPECT_GT(Form1->Memo1->document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_EQ(Form1->Memo1->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(Form1->Label1->autoFillBackground());
    EXPECT_EQ(Form1->Label1->palette().color(QPalette::Window), Form1->palette().color(QPalette::Button));
    EXPECT_FALSE(Form1->BitBtn1->icon().isNull());

    EXPECT_EQ(Form1->Timer1->interval(), 100);
    EXPECT_FALSE(Form1->Timer1->isActive());
    EXPECT_EQ(Form1->SaveDialog1->DefaultExt, "ZUX");
    // Filters are "description|pattern" pairs, and FilterIndex 1 selects the first pair.
    EXPECT_EQ(Form1->SaveDialog1->Options, vcl::ofOverwritePrompt);
    EXPECT_EQ(Form1->SaveDialog1->Filter, "ZUXデータ|*.ZUX");
    EXPECT_EQ(Form1->SaveDialog1->FileName, "");
    EXPECT_EQ(Form1->OpenDialog1->DefaultExt, "");
    EXPECT_EQ(Form1->OpenDialog1->Options, vcl::ofHideReadOnly);
    EXPECT_EQ(Form1->OpenDialog1->Filter, "ZUXファイル|*.ZUX|syxファイル|*.syx");
    EXPECT_EQ(Form1->OpenDialog1->FilterIndex, 1);
    EXPECT_EQ(Form1->OpenDialog1->FileName, "");
    // A right click emits a request that the window handles itself; AboutBoxFromTheContextMenu
    // relies on this.
    EXPECT_EQ(Form1->contextMenuPolicy(), Qt::CustomContextMenu);
}

// Tab runs IN list, RECEIVE, OUT list, TRANSMIT, STOP, Log Clear, log, and
// skips the controls that are disabled.
TEST_F(WindowTest, TabOrderSkipsDisabledControls) {
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    // Starts at ComboBox2 and records eight focus holders, pressing Tab after each one. Eight
    // steps cover the full cycle plus a wrap when all seven stops are enabled, and two full rounds
    // when only four are.
    auto walk = [] {
        QStringList seen;
        Form1->ComboBox2->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 8; ++i) {
            seen << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return seen;
    };
    EXPECT_EQ(walk(), QStringList({"ComboBox2", "ComboBox1", "Button3", "Memo1", "ComboBox2",
                                   "ComboBox1", "Button3", "Memo1"}));
    // Enabling the three buttons adds them to the cycle at their tab indexes.
    for (QWidget* w : {(QWidget*)Form1->Button1, (QWidget*)Form1->Button2, (QWidget*)Form1->BitBtn1})
        w->setEnabled(true);
    EXPECT_EQ(walk(), QStringList({"ComboBox2", "Button2", "ComboBox1", "Button1", "BitBtn1",
                                   "Button3", "Memo1", "ComboBox2"}));
}

// Clearing an already empty log keeps it empty. After a clear, the next line is the only block,
// with no blank line before it.
TEST_F(WindowTest, LogClearEmptiesTheLogAndNextLineIsFirst) {
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    EXPECT_EQ(Form1->Memo1->toPlainText(), "");

    vcl::MemoLinesAdd(Form1->Memo1, "RECEIVE:waiting");
    vcl::MemoLinesAdd(Form1->Memo1, "RECEIVE:completed(12byte)");
    EXPECT_EQ(Form1->Memo1->toPlainText(), "RECEIVE:waiting\nRECEIVE:completed(12byte)");
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    EXPECT_EQ(Form1->Memo1->toPlainText(), "");
    EXPECT_TRUE(Form1->Button3->isEnabled());

    vcl::MemoLinesAdd(Form1->Memo1, "TRANSMIT:start");
    EXPECT_EQ(Form1->Memo1->toPlainText(), "TRANSMIT:start");
    EXPECT_EQ(Form1->Memo1->blockCount(), 1);
}

// Right click on a free part of the window, "About", and the real box. Both
// clicks enter Qt where the platform's input does, at the windows: from Qt
// 6.8 on a menu takes a click only where the pointer moved since it opened,
// which Qt learns from that input alone.
TEST_F(WindowTest, AboutBoxFromTheContextMenu) {
    // A point inside the window with no child under it, so the click reaches the window itself.
    const QPoint free(350, 10);
    ASSERT_EQ(Form1->childAt(free), nullptr);
    QTest::mouseClick(Form1->windowHandle(), Qt::RightButton, {}, free);
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->PopupMenu1->isVisible(); }, 10000));
    ASSERT_EQ(Form1->PopupMenu1->actions().size(), 1);
    EXPECT_EQ(Form1->PopupMenu1->actions()[0], Form1->About1);
    EXPECT_EQ(Form1->About1->text(), "About");
    EXPECT_TRUE(Form1->About1->shortcut().isEmpty());

    const auto before = geometries();
    QTimer ticker;  // the event loop keeps running while the box is open
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(100);
    int ticksWhileOpen = 0;
    zuxtest::BoxSeen seen;
    // The callback waits for two more ticks while the box is up; ticksWhileOpen records how many
    // actually arrived.
    zuxtest::answerMessageBox(seen, [&] {
        const int start = ticks;
        (void)QTest::qWaitFor([&] { return ticks >= start + 2; }, 10000);
        ticksWhileOpen = ticks - start;
    });
    // The click lands on the centre of the About item inside the menu's own window.
    QTest::mouseClick(Form1->PopupMenu1->windowHandle(), Qt::LeftButton, {},
                      Form1->PopupMenu1->actionGeometry(Form1->About1).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.shown; }, 10000));

    EXPECT_EQ(seen.text, "ZUX Filer Ver0.1");
    EXPECT_EQ(seen.caption, "about");
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_TRUE(seen.modal);
    EXPECT_FALSE(seen.owned);
    EXPECT_GE(ticksWhileOpen, 2);
    // Opening the box moved no control and wrote nothing to the log.
    EXPECT_EQ(geometries(), before);
    EXPECT_EQ(Form1->Memo1->toPlainText(), "");
}

// A handler that throws: the box shows the message with the application
// title, and the program goes on with the next event.
TEST_F(WindowTest, ExceptionInHandlerIsShownAndProgramGoesOn) {
    struct Case {
        std::function<void()> handler;
        const char* text;
    };
    // A standard exception shows its message with a period added; any other thrown value shows
    // "Unknown exception.".
    const Case cases[] = {
        {[] { throw std::runtime_error("Port is gone"); }, "Port is gone."},
        {[] { throw 42; }, "Unknown exception."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zuxtest::BoxSeen seen;
        zuxtest::answerMessageBox(seen);
        bool returned = false;
        // Guard runs from the event loop, like a real handler. `returned` becomes true only if
        // Guard comes back after the box.
        QTimer::singleShot(0, Form1, [&] {
            vcl::Guard(c.handler);
            returned = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return returned; }, 10000));
        EXPECT_EQ(seen.caption, "MIDI music sequencer ZUX data filer");
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.buttons, QStringList{"OK"});
    }
    // The window still handles a click after both exceptions.
    vcl::MemoLinesAdd(Form1->Memo1, "still here");
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    EXPECT_EQ(Form1->Memo1->toPlainText(), "");
}

// Controls keep their places at any window size, including maximised.
TEST_F(WindowTest, ResizingMovesNothing) {
    const auto before = geometries();
    Form1->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(geometries(), before);
    Form1->resize(120, 90);
    QApplication::processEvents();
    EXPECT_EQ(geometries(), before);
    Form1->showMaximized();
    QApplication::processEvents();
    EXPECT_EQ(geometries(), before);
}

// Disabled, the STOP glyph is drawn grey instead of red.
TEST_F(WindowTest, StopGlyphIsGreyedWhileDisabled) {
    // Counts pixels at 16×16 that are mostly opaque, strongly red and low in green.
    auto redness = [](const QIcon& icon, QIcon::Mode mode) {
        const QImage img = icon.pixmap(QSize(16, 16), mode).toImage();
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 128 && c.red() > 150 && c.green() < 80) ++red;
            }
        return red;
    };
    EXPECT_GT(redness(Form1->BitBtn1->icon(), QIcon::Normal), 10);
    EXPECT_EQ(redness(Form1->BitBtn1->icon(), QIcon::Disabled), 0);
}

}  // namespace
