// The window on a Wayland compositor, as on a GNOME or KDE desktop of today:
// shown, its lists filled, its context menu and About box working, and known
// to the compositor by the desktop ID that matches it to its launcher.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QWindow>

#include "support/SimulatedTransport.h"
#include "support/AppFixture.h"
#include "support/Dialogs.h"

namespace {

class WindowOnWayland : public zuxtest::AppFixture {
protected:
    midi::SimulatedTransport sim;
    void beforeWindow() override {
        sim.addInput({"ZUX sequencer:out"});
        sim.addOutput({"ZUX sequencer:in"});
        midi::setTransports({&sim});
    }
};

TEST_F(WindowOnWayland, IsShownWithItsListsAndDesktopId) {
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "io.github.zuxfiler.ZuxFiler");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->windowHandle()->isExposed());
    EXPECT_EQ(form->windowTitle(), "MIDI ZUX Filer");
    EXPECT_EQ(entryTexts(form->ComboBox2), QStringList{"ZUX sequencer:out"});
    EXPECT_EQ(entryTexts(form->ComboBox1), QStringList({"ZUX sequencer:in", "MIDI Mapper"}));
}

// The clicks enter Qt where the platform's input does, at the windows, since
// a headless Weston sends no input of its own (and from Qt 6.8 on a menu
// takes a click only where the pointer moved since it opened, which Qt learns
// from that input alone). The menu and the box are surfaces of their own,
// which Weston must show; with no click from Weston to tie it to, Qt shows
// the menu as a window rather than as a popup.
TEST_F(WindowOnWayland, AboutBoxFromTheContextMenu) {
    const QPoint free(350, 10);
    ASSERT_EQ(form->childAt(free), nullptr);
    QTest::mouseClick(form->windowHandle(), Qt::RightButton, {}, free);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->PopupMenu1->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->PopupMenu1));

    zuxtest::BoxSeen seen;
    bool boxExposed = false;
    zuxtest::whenModal(
        [&](QWidget* w) {
            boxExposed = QTest::qWaitForWindowExposed(w);
            seen = zuxtest::describe(static_cast<QMessageBox*>(w));
            QTest::mouseClick(static_cast<QMessageBox*>(w)->buttons().value(0), Qt::LeftButton);
        },
        zuxtest::isMessageBox);
    QTest::mouseClick(form->PopupMenu1->windowHandle(), Qt::LeftButton, {},
                      form->PopupMenu1->actionGeometry(form->About1).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.shown; }, 10000));
    EXPECT_TRUE(boxExposed);
    EXPECT_EQ(seen.text, "ZUX Filer Ver0.1");
    EXPECT_EQ(seen.caption, "about");
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
