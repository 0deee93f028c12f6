// JACK's bridges to the ALSA sequencer in the test guest: a2jmidid, and
// jackd's own ALSA backend with its seq MIDI driver, each on a private JACK
// server. Both show every sequencer port again as a JACK port. The window
// lists each interface once, through ALSA, and a dump sent there arrives
// whole; a bridge is never a destination, also where it is the only way.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include <unistd.h>

#include "alsa/AlsaProgram.h"
#include "alsa/RawMidi.h"
#include "app/SystemTransports.h"
#include "app/Unit1.h"
#include "midi/Transport.h"
#include "support/Bytes.h"
#include "support/Dialogs.h"
#include "support/Guest.h"
#include "support/JackServer.h"
#include "support/Processes.h"
#include "support/SessionBus.h"
#include "support/TestFiles.h"
#include "support/Wait.h"
#include "vcl/BitBtn.h"

using namespace zuxtest;
using namespace std::chrono_literals;

namespace {

class BridgeDesk : public AlsaProgram {
protected:
    // Each test opens the window once its bridge runs.
    void TearDown() override {
        AlsaProgram::TearDown();
        if (HasFailure() && server_) std::fprintf(stderr, "---- jackd\n%s", server_->log().c_str());
    }

    // Waits until JACK shows `count` MIDI ports whose names hold `part`.
    ::testing::AssertionResult waitForJackPorts(const std::string& part, std::size_t count) {
        if (waitFor([&] { return jackMidiPorts(part).size() >= count; }, 60s)) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "JACK shows only:";
        for (const std::string& name : jackMidiPorts("")) failure << "\n  " << name;
        return failure;
    }

    void expectEachInterfaceOnce() {
        EXPECT_EQ(entryTexts(form->ComboBox2), kKernelPorts);
        EXPECT_EQ(entryTexts(form->ComboBox1), kKernelPorts + QStringList{"MIDI Mapper"});
    }

    // The window of a program that cannot open the sequencer itself (a
    // sandbox that passes JACK's shared memory and no sound devices): the
    // bridge's ports are its only way to the interfaces. The servers,
    // started before, keep their view.
    void openBridgeOnlyWindow() {
        closeWindow();
        midi::closeSystemTransports();
        ASSERT_TRUE(hideSoundDevices());
        openWindow();
    }

    PrivateSessionBus bus_;             // for jackd's ALSA backend, which reserves its card there
    std::optional<JackServer> server_;  // stopped before the bus
};

TEST_F(BridgeDesk, WithA2jmididEachInterfaceIsListedOnceAndADumpArrivesWhole) {
    const QString a2jmidid = QStandardPaths::findExecutable(QStringLiteral("a2jmidid"));
    ASSERT_FALSE(a2jmidid.isEmpty()) << "a2jmidid is not installed (tools/install-deps.sh test installs it)";
    server_.emplace();
    ASSERT_TRUE(server_->start()) << server_->log();
    Child bridge({a2jmidid.toStdString(), "-j", server_->name(), "-e"}, path("a2jmidid.log"));
    ASSERT_TRUE(waitForJackPorts("a2j:Virtual Raw MIDI 0-3", 2));
    openWindow();
    expectEachInterfaceOnce();

    // a2jmidid drops every event over 16 bytes on its way to ALSA: through
    // the sequencer itself, twenty 300-byte messages arrive whole.
    RawMidi cable(2);
    ASSERT_EQ(cable.error(), 0) << snd_strerror(cable.error());
    Bytes dump;
    for (unsigned i = 0; i < 20; ++i) dump = join(dump, sysex(300, i, i < 19 ? 0x01 : 0x7E));
    ASSERT_TRUE(writeFile(path("restore.ZUX"), dump));
    choose(form->ComboBox1, "VirMIDI 0-2");
    typeIntoFileDialog(QString::fromStdString(path("restore.ZUX")));
    click(form->Button1);
    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:completed(6000byte)"}));
    EXPECT_TRUE(waitFor([&] { return cable.received().size() >= dump.size(); }, 20s));
    EXPECT_EQ(cable.received(), dump);
    std::printf("a2jmidid: TRANSMIT of %zu bytes to VirMIDI 0-2, %zu arrived\n", dump.size(),
                cable.received().size());

    // Our own sequencer ports are not shown in JACK: a client that starts
    // after our RECEIVE's port is there, while ours is not.
    click(form->Button3);
    startReceiving("VirMIDI 0-1", QString::fromStdString(path("never.ZUX")), kLongWaitMs);
    Child later = startSim("later", {"--alsa"}, path("later.log"));
    EXPECT_TRUE(waitForJackPorts("a2j:later", 2));
    EXPECT_EQ(jackMidiPorts("ZUX Filer"), std::vector<std::string>{});
    click(form->BitBtn1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 2; }, kLongWaitMs));

    // Without the sequencer, a2jmidid's sources are listed, each under its
    // port's name, and none of its destinations.
    later.stop(SIGTERM);
    ASSERT_TRUE(waitFor([] { return jackMidiPorts("a2j:later").empty(); }, 60s));
    openBridgeOnlyWindow();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(entryTexts(form->ComboBox2), kKernelPorts);
    EXPECT_EQ(entryTexts(form->ComboBox1), QStringList{"MIDI Mapper"});
}

TEST_F(BridgeDesk, WithJackdsSeqDriverEachInterfaceIsListedOnce) {
    ASSERT_TRUE(bus_.start()) << bus_.error().toStdString();
    bus_.exportAddress();
    server_.emplace();
    ASSERT_TRUE(server_->start("hw:Dummy")) << server_->log();
    ASSERT_TRUE(waitForJackPorts("system:midi_capture_", kKernelPorts.size()));
    openWindow();
    expectEachInterfaceOnce();

    // Without the sequencer, the driver's sources are listed under the
    // names it gives, and none of its destinations.
    openBridgeOnlyWindow();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(entryTexts(form->ComboBox2),
              (QStringList{"Midi-Through:0", "Virtual-Raw-MIDI-0-0:0", "Virtual-Raw-MIDI-0-1:0",
                           "Virtual-Raw-MIDI-0-2:0", "Virtual-Raw-MIDI-0-3:0"}));
    EXPECT_EQ(entryTexts(form->ComboBox1), QStringList{"MIDI Mapper"});
}

}  // namespace
