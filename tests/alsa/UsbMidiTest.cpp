// A USB MIDI interface on the kernel's USB audio class driver, as most
// musicians reach their instrument: through the window, in the test guest,
// with the gadget's own end standing for the instrument. The cable can be
// pulled, and an instrument with its own USB port sends as fast as USB
// carries bytes, faster than the kernel drains them into the sequencer.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "alsa/AlsaProgram.h"
#include "alsa/Patchbay.h"
#include "alsa/UsbMidiGadget.h"
#include "app/Unit1.h"
#include "midi/Wire.h"
#include "support/Bytes.h"
#include "support/Dialogs.h"
#include "support/Processes.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

using namespace zuxtest;
using namespace std::chrono_literals;

namespace {

class UsbInterface : public AlsaProgram {
protected:
    void SetUp() override {
        AlsaProgram::SetUp();
        ASSERT_TRUE(gadget_.made()) << "cannot make a USB gadget: is configfs mounted in the guest?";
        ASSERT_TRUE(gadget_.plug()) << "the USB MIDI interface did not appear on the sequencer";
        entry_ = QString::fromStdString(gadget_.portName());
    }

    // A TRANSMIT of `dump` to the OUT list's entry for the interface.
    void transmit(const Bytes& dump) {
        ASSERT_TRUE(writeFile(path("restore.ZUX"), dump));
        typeIntoFileDialog(QString::fromStdString(path("restore.ZUX")));
        click(form->Button1);  // returns once the transmission has ended
    }

    UsbMidiGadget gadget_;
    QString entry_;
};

TEST_F(UsbInterface, ReceiveAtTheWiresPaceIsSavedByteForByte) {
    const Bytes dump = join(sysex(20000, 21, 0x01), sysex(20300, 22, 0x02));
    const QString file = openAndStartReceiving(entry_);
    ASSERT_FALSE(HasFailure());
    std::thread instrument([&] { EXPECT_TRUE(gadget_.deviceEnd().write(dump, midi::kWireBytesPerSecond)); });
    EXPECT_TRUE(waitForReceptionEnd(kLongWaitMs));
    instrument.join();

    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:completed(40300byte)", "RECEIVE:saved(" + file + ")"}));
    EXPECT_EQ(readFile(file.toStdString()), dump);
}

TEST_F(UsbInterface, TransmitOf64KiBArrivesByteForByteAtTheWiresPace) {
    openWindow();
    choose(form->ComboBox1, entry_);
    const Bytes dump = sysex(65536, 23);
    const auto start = std::chrono::steady_clock::now();
    transmit(dump);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:completed(65536byte)"}));
    EXPECT_TRUE(waitFor([&] { return gadget_.deviceEnd().received().size() >= dump.size(); }, 10s));
    EXPECT_EQ(gadget_.deviceEnd().received(), dump);
    std::printf("64 KiB to the USB interface took %.2f s; the wire takes %.2f s\n", seconds,
                std::chrono::duration<double>(midi::wireTime(dump.size())).count());
}

// The cable is pulled mid-dump: the reception ends as one whose port went
// away, and nothing is saved.
TEST_F(UsbInterface, UnpluggedDuringAReceptionEndsItAsPortLost) {
    const Bytes dump = sysex(16384, 24, 0x01);  // about 5 s on the wire
    const QString file = openAndStartReceiving(entry_);
    ASSERT_FALSE(HasFailure());
    std::thread instrument([&] { gadget_.deviceEnd().write(dump, midi::kWireBytesPerSecond); });
    EXPECT_TRUE(waitUntilDumpUnderWay(kLongWaitMs));
    gadget_.unplug();
    EXPECT_TRUE(waitForReceptionEnd(kLongWaitMs));
    instrument.join();

    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:the port was lost"}));
    EXPECT_FALSE(QFile::exists(file));
}

// The cable is pulled once the first bytes have arrived: what follows goes
// nowhere, so the transmission fails.
TEST_F(UsbInterface, UnpluggedDuringATransmissionFailsIt) {
    openWindow();
    choose(form->ComboBox1, entry_);
    const Bytes dump = sysex(65536, 25);
    QTimer pull;
    std::size_t arrived = 0;
    QObject::connect(&pull, &QTimer::timeout, [&] {
        if (arrived > 0 || gadget_.deviceEnd().received().size() < 3000) return;
        arrived = gadget_.deviceEnd().received().size();
        gadget_.unplug();
    });
    pull.start(10);
    transmit(dump);

    EXPECT_GT(arrived, 0u) << "the cable was never pulled";
    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:failed to send the data"}));
    std::printf("%zu bytes had arrived when the cable was pulled\n", arrived);
}

// Unplugged and plugged in again while the window is open: the entry
// chosen before reaches that same interface again where the kernel gave it
// its old client number, and says it is gone where not; another interface
// that now holds the number is never reached.
struct Replug {
    const char* name;
    bool sameInterface;
};

void PrintTo(const Replug& r, std::ostream* os) { *os << r.name; }

class ReplugTheInterface : public UsbInterface, public ::testing::WithParamInterface<Replug> {};

TEST_P(ReplugTheInterface, ReachesItAgainOrNothing) {
    const Replug& r = GetParam();
    openWindow();
    choose(form->ComboBox1, entry_);
    const int before = gadget_.client();
    gadget_.unplug();

    UsbMidiGadget other("Other MIDI Interface", "zux-other");
    UsbMidiGadget& plugged = r.sameInterface ? gadget_ : other;
    ASSERT_TRUE(plugged.made());
    ASSERT_TRUE(plugged.plug());
    std::printf("the interface was client %d; now %s is client %d\n", before, plugged.product().c_str(),
                plugged.client());

    const bool reachable = r.sameInterface && plugged.client() == before;
    const Bytes dump = sysex(300, 26);
    BoxSeen box;
    if (!reachable) answerMessageBox(box);
    transmit(dump);

    if (reachable) {
        EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:completed(300byte)"}));
        EXPECT_TRUE(waitFor([&] { return plugged.deviceEnd().received().size() >= dump.size(); }, 10s));
        EXPECT_EQ(plugged.deviceEnd().received(), dump);
    } else {
        EXPECT_EQ(box.text, "The MIDI port is no longer available.");
        EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:canceled"}));
        // The interface sends what it is given in order: a marker given to
        // it now comes out behind anything the program gave it.
        const Bytes marker = sysex(10, 27);
        Patchbay patchbay;
        const snd_seq_addr_t interface = patchbay.port(plugged.product(), plugged.portName());
        ASSERT_TRUE(patchbay.connect(patchbay.self(), interface));
        ASSERT_TRUE(patchbay.sendTo(interface, marker));
        EXPECT_TRUE(waitFor([&] { return plugged.deviceEnd().received().size() >= marker.size(); }, 10s));
        EXPECT_EQ(plugged.deviceEnd().received(), marker);
    }
    plugged.unplug();
}

INSTANTIATE_TEST_SUITE_P(, ReplugTheInterface,
                         ::testing::Values(Replug{.name = "TheSameInterface", .sameInterface = true},
                                           Replug{.name = "AnotherInterface", .sameInterface = false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The instrument's own USB port sends the dump as fast as USB carries it;
// the kernel's 4 KiB rawmidi buffer behind the sequencer port overflows and
// drops bytes that no sequencer client is told of. The dump is saved whole,
// or the log says data was lost and nothing is saved: never a damaged file,
// never a wait without end.
TEST_F(UsbInterface, AFastSenderGivesAWholeDumpOrDataWasLost) {
    const Bytes dump = join(sysex(30000, 27, 0x01), sysex(35536, 28, 0x02));
    const QString file = openAndStartReceiving(entry_);
    ASSERT_FALSE(HasFailure());
    // The device's own drain may fail: a host that gave up on the dump
    // stops reading, and what is still queued goes nowhere.
    std::thread instrument([&] { gadget_.deviceEnd().write(dump, 0); });
    const bool ended = waitForReceptionEnd(kLongWaitMs);
    instrument.join();
    ASSERT_TRUE(ended) << "the reception never ended; the log: " << log().join(" / ").toStdString();

    const QStringList lines = log();
    if (lines.value(1) == "RECEIVE:data was lost, try again") {
        EXPECT_EQ(lines.size(), 2);
        EXPECT_FALSE(QFile::exists(file));
    } else {
        EXPECT_EQ(lines, (QStringList{"RECEIVE:waiting", "RECEIVE:completed(65536byte)", "RECEIVE:saved(" + file + ")"}));
        EXPECT_EQ(readFile(file.toStdString()), dump);
    }
    std::printf("64 KiB as fast as USB carries it: %s\n", lines.value(1).toUtf8().constData());
}

}  // namespace
