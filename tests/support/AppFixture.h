// The application object and the main window made as start-up makes them
// (FormCreate included, window shown), and ended as the program ends them,
// after each test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <memory>

#include "app/Startup.h"
#include "support/Dialogs.h"
#include "support/QtPrinters.h"
#include "app/Unit1.h"
#include "midi/TransferState.h"
#include "receive/Reception.h"
#include "vcl/Application.h"

namespace zuxtest {

class AppFixture : public ::testing::Test {
protected:
    // Runs before the window is created: install simulated MIDI ports here,
    // since FormCreate fills the port lists from them.
    virtual void beforeWindow() {}

    void SetUp() override { openWindow(); }
    void TearDown() override { closeWindow(); }

    // Fixtures whose ports differ per test call this from the test instead.
    void openWindow() {
        beforeWindow();
        application_ = std::make_unique<vcl::TApplication>(argc_, argv_);
        CreateMainWindow(*application_);
        ASSERT_NE(Form1, nullptr);
        form = Form1;
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }

    // As when the program ends: a reception still running is ended first.
    void closeWindow() {
        stopModalWatches();
        EndReceptionOnExit();
        application_.reset();  // destroys Form1 as well
        form = nullptr;
        QApplication::processEvents();
    }

    vcl::TApplication& application() { return *application_; }

    // The status log, one entry a line.
    QStringList log() const {
        const QString text = form->Memo1->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }

    // Selects entry `index` as the user would.
    static void choose(QComboBox* list, int index) {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    // Selects the entry whose text is `name`; a test failure, naming what is
    // listed, when there is none.
    static void choose(QComboBox* list, const QString& name) {
        const int index = list->findText(name);
        ASSERT_NE(index, -1) << name.toStdString() << " is not listed; the list: "
                             << entryTexts(list).join(", ").toStdString();
        choose(list, index);
    }

    // The texts of a port list, in order.
    static QStringList entryTexts(QComboBox* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
        return texts;
    }

    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Starts a RECEIVE from the IN list's entry `entry`, whose save dialog
    // will take `saveAs`; a test failure unless the log then says it waits.
    void startReceiving(const QString& entry, const QString& saveAs, int dialogTimeoutMs) {
        choose(form->ComboBox2, entry);
        typeIntoFileDialog(saveAs, dialogTimeoutMs);
        click(form->Button2);
        EXPECT_EQ(log(), QStringList{"RECEIVE:waiting"});
    }

    // Until the first bytes of a dump have reached the reception, so that
    // what a test does next happens mid-dump however slow the machine.
    static bool waitUntilDumpUnderWay(int timeoutMs) {
        return QTest::qWaitFor([] { return DataLen.load() + MidiHdrRecorded(MidiHdr) > 0; }, timeoutMs);
    }

    // Until a reception has ended and its last line is in the log.
    bool waitForReceptionEnd(int timeoutMs) {
        return QTest::qWaitFor([&] { return log().size() >= 2 && form->Button2->isEnabled(); }, timeoutMs);
    }

    TForm1* form = nullptr;

private:
    int argc_ = 1;
    char arg0_[8] = "zuxtest";
    char* argv_[2] = {arg0_, nullptr};
    std::unique_ptr<vcl::TApplication> application_;
};

}  // namespace zuxtest
