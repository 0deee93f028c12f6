// The whole program on the test guest's real kernel sequencer: the window
// offscreen, made as start-up makes it, on the MIDI systems found there.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/SystemTransports.h"
#include "midi/Transport.h"
#include "support/AppFixture.h"
#include "support/Guest.h"
#include "support/Processes.h"

namespace zuxtest {

class AlsaProgram : public AppFixture {
protected:
    // Each test opens the window once its instruments are there.
    void SetUp() override {
        ASSERT_EQ(access("/dev/snd/seq", R_OK | W_OK), 0)
            << "no sequencer: these tests run in the guest (tools/alsa-vm/run-in-vm.sh ctest -L alsa)";
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override {
        closeWindow();
        midi::closeSystemTransports();
    }
    void beforeWindow() override { midi::installSystemTransports(); }

    // The simulator as sequencer client `name`, once it is ready.
    Child simulator(const std::string& name, std::vector<std::string> options) {
        options.insert(options.begin(), "--alsa");
        return startSim(name, options, path(name + ".log"));
    }

    // Opens the window and starts a RECEIVE from `port`; the save dialog
    // will take the file this returns.
    QString openAndStartReceiving(const QString& port) {
        openWindow();
        const QString file = QString::fromStdString(path("backup.ZUX"));
        startReceiving(port, file, kLongWaitMs);
        return file;
    }
    bool waitForLines(int count) {
        return QTest::qWaitFor([&] { return log().size() >= count; }, kLongWaitMs);
    }
    std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

    QTemporaryDir dir_;
};

}  // namespace zuxtest
