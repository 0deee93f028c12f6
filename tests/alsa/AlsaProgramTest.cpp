// The whole program on the test guest's real kernel sequencer: the window
// offscreen, made as start-up makes it, driven through its lists, buttons and
// real file dialogs. The instruments are virmidi ports, whose rawmidi side
// stands for the cable, and the simulator as a user-space sequencer client.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "alsa/AlsaProgram.h"
#include "alsa/Patchbay.h"
#include "alsa/RawMidi.h"
#include "app/Unit1.h"
#include "midi/TransferState.h"
#include "midi/Transport.h"
#include "midi/Wire.h"
#include "support/AppFixture.h"
#include "support/Bytes.h"
#include "support/Dialogs.h"
#include "support/Guest.h"
#include "support/Processes.h"
#include "support/TestFiles.h"
#include "support/Wait.h"
#include "vcl/BitBtn.h"
#include "support/MidiResults.h"

using namespace zuxtest;
using namespace std::chrono_literals;

namespace {

TEST_F(AlsaProgram, ListsHoldEveryPortOnceAndNeverOurOwn) {
    Child sim = simulator("zuxsim", {});
    openWindow();
    // Client 0, "System", is left out on purpose: its timer and announce
    // ports carry no MIDI. Ports come by client number.
    const QStringList ins = kKernelPorts + QStringList{"zuxsim:out"};
    const QStringList outs = kKernelPorts + QStringList{"zuxsim:in", "MIDI Mapper"};
    EXPECT_EQ(entryTexts(form->ComboBox2), ins);
    EXPECT_EQ(entryTexts(form->ComboBox1), outs);

    // While our own ports are open, a count still leaves them out.
    choose(form->ComboBox2, "VirMIDI 0-0");
    click(form->Button2);
    ASSERT_EQ(log(), QStringList{"RECEIVE:waiting"});
    const UINT inputs = midiInGetNumDevs();
    EXPECT_EQ(inputs, 6u);
    for (UINT id = 0; id < inputs; ++id) {
        MIDIINCAPSA caps{};
        ASSERT_MM(midiInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(QString(caps.szPname).indexOf("ZUX Filer"), -1) << caps.szPname;
    }
    click(form->BitBtn1);
    EXPECT_TRUE(waitForLines(2));
}

struct KernelReception {
    const char* name;
    Bytes dump;
    bool stop = false;  // STOP once the dump is under way
    QStringList lines;  // after "RECEIVE:waiting"; "%f" is the file
};

void PrintTo(const KernelReception& c, std::ostream* os) { *os << c.name; }

class ReceiveFromAKernelPort : public AlsaProgram, public ::testing::WithParamInterface<KernelReception> {};

// The cable of VirMIDI 0-1 carries the dump at the wire's pace.
TEST_P(ReceiveFromAKernelPort, AsTheWindowPromises) {
    const KernelReception& c = GetParam();
    RawMidi cable(1);
    ASSERT_EQ(cable.error(), 0) << snd_strerror(cable.error());
    const QString file = openAndStartReceiving("VirMIDI 0-1");
    ASSERT_FALSE(HasFailure());
    std::thread sequencer([&] { EXPECT_TRUE(cable.write(c.dump, midi::kWireBytesPerSecond)); });
    if (c.stop) {
        EXPECT_TRUE(waitUntilDumpUnderWay(kLongWaitMs));
        click(form->BitBtn1);
    }
    EXPECT_TRUE(waitForLines(1 + c.lines.size()));
    sequencer.join();

    QStringList expected{"RECEIVE:waiting"};
    for (const QString& line : c.lines) expected << QString(line).replace("%f", file);
    EXPECT_EQ(log(), expected);
    if (c.stop)
        EXPECT_FALSE(QFile::exists(file));
    else
        EXPECT_EQ(readFile(file.toStdString()), c.dump);
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->BitBtn1->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    , ReceiveFromAKernelPort,
    ::testing::Values(
        KernelReception{.name = "TwoMessagesOf64KiB",
                        .dump = join(sysex(30000, 1, 0x01), sysex(35536, 2, 0x02)),
                        .lines = {"RECEIVE:completed(65536byte)", "RECEIVE:saved(%f)"}},
        KernelReception{.name = "MarkerDump",
                        .dump = sysex(1000, 3, 0x7E),
                        .lines = {"RECEIVE:completed(1000byte)", "RECEIVE:saved(%f)"}},
        KernelReception{.name = "StoppedMidway", .dump = sysex(20000, 4, 0x01), .stop = true,
                        .lines = {"RECEIVE:canceled"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the chosen port's bytes make the dump. Our ports are hidden from
// patchbays: one that joins every source to every input cannot join
// another to ours. A sender that writes straight to our port is not taken.
TEST_F(AlsaProgram, NoOtherSourceIsTakenIntoTheDump) {
    RawMidi cable(1);
    ASSERT_EQ(cable.error(), 0) << snd_strerror(cable.error());
    Child other = simulator("other", {});
    const QString file = openAndStartReceiving("VirMIDI 0-1");
    ASSERT_FALSE(HasFailure());

    Patchbay patchbay;
    const snd_seq_addr_t ours = patchbay.port("ZUX Filer", "in");
    EXPECT_FALSE(patchbay.connect(patchbay.port("other", "out"), ours));
    ASSERT_TRUE(patchbay.sendTo(ours, sysex(3000, 13)));  // a whole marker dump
    const Bytes dump = sysex(2000, 14);
    std::thread sequencer([&] { EXPECT_TRUE(cable.write(dump, midi::kWireBytesPerSecond)); });
    EXPECT_TRUE(waitForLines(3));
    sequencer.join();

    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:completed(2000byte)", "RECEIVE:saved(" + file + ")"}));
    EXPECT_EQ(readFile(file.toStdString()), dump);
}

// A user-space sender: the simulator. Paced, every byte arrives. Unpaced, the
// kernel may drop what our queue cannot hold; then the dump is never saved
// as if whole.
TEST_F(AlsaProgram, ReceiveFromAUserClientSavesWholeOrSaysDataWasLost) {
    const Bytes dump = sysex(65536, 5);
    ASSERT_TRUE(writeFile(path("dump.syx"), dump));
    for (const std::string& pace : {std::to_string(10 * midi::kWireBytesPerSecond), std::string("0")}) {
        SCOPED_TRACE("pace " + pace);
        const bool paced = pace != "0";
        Child sim = simulator(paced ? "paced" : "unpaced", {"--send", path("dump.syx"), "--pace", pace});
        openWindow();
        choose(form->ComboBox2, QString(paced ? "paced" : "unpaced") + ":out");
        const QString file = QString::fromStdString(path(std::string(paced ? "paced" : "unpaced") + ".ZUX"));
        typeIntoFileDialog(file, kLongWaitMs);
        click(form->Button2);
        sim.say("send");  // the user starts the dump on the sequencer
        EXPECT_TRUE(waitForReceptionEnd(kLongWaitMs));

        const QStringList lines = log();
        if (lines.value(1) == "RECEIVE:data was lost, try again") {
            EXPECT_FALSE(paced) << "the paced dump lost data";
            EXPECT_EQ(lines.size(), 2);
            EXPECT_FALSE(QFile::exists(file));
        } else {
            EXPECT_EQ(lines, (QStringList{"RECEIVE:waiting", "RECEIVE:completed(65536byte)", "RECEIVE:saved(" + file + ")"}));
            EXPECT_EQ(readFile(file.toStdString()), dump);
        }
        closeWindow();
    }
}

// Hardware pacing: the 64 KiB take about 21 s on the wire, as on a real cable.
TEST_F(AlsaProgram, TransmitToAKernelPortArrivesByteForByteAtTheWiresPace) {
    RawMidi cable(2);
    ASSERT_EQ(cable.error(), 0) << snd_strerror(cable.error());
    openWindow();
    choose(form->ComboBox1, "VirMIDI 0-2");
    const Bytes dump = sysex(65536, 6);
    ASSERT_TRUE(writeFile(path("restore.ZUX"), dump));

    typeIntoFileDialog(QString::fromStdString(path("restore.ZUX")));
    const auto start = std::chrono::steady_clock::now();
    click(form->Button1);  // returns once the transmission has ended
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:completed(65536byte)"}));
    EXPECT_TRUE(waitFor([&] { return cable.received().size() >= dump.size(); }, 10s));
    EXPECT_EQ(cable.received(), dump);
    RecordProperty("seconds", std::to_string(seconds));
    std::printf("64 KiB to VirMIDI 0-2 took %.2f s; the wire takes %.2f s\n", seconds,
                std::chrono::duration<double>(midi::wireTime(dump.size())).count());
}

// A user-space receiver has no flow control: when it falls behind, the
// kernel refuses our events and empties its queue, and the log must say the
// send failed, never "completed" with bytes missing. Output goes at the
// wire's pace, a 256-byte event about every 82 ms, so a reader that takes a
// millisecond per event keeps up and gets every byte.
TEST_F(AlsaProgram, TransmitToASlowUserClientNeverClaimsWhatDidNotArrive) {
    const Bytes dump = sysex(8192, 7);
    ASSERT_TRUE(writeFile(path("restore.ZUX"), dump));
    const QString completed = "TRANSMIT:completed(8192byte)";
    const struct {
        const char* delayMs;  // the reader's pause after each event
        QString outcome;      // the log's last line
    } readers[] = {
        {.delayMs = "1", .outcome = completed},
        // Ten events a second is far behind the wire.
        {.delayMs = "100", .outcome = "TRANSMIT:failed to send the data"},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(std::string("reads every ") + r.delayMs + " ms");
        const std::string received = path(std::string("received-") + r.delayMs + ".syx");
        Child sim = simulator("reader", {"--receive-to", received, "--slow-reader", r.delayMs});
        openWindow();
        choose(form->ComboBox1, "reader:in");
        typeIntoFileDialog(QString::fromStdString(path("restore.ZUX")));
        click(form->Button1);

        EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", r.outcome}));
        if (r.outcome == completed) {
            EXPECT_TRUE(waitFor([&] { return readFile(received).size() >= dump.size(); }, 30s));
            EXPECT_EQ(readFile(received), dump);
        }
        sim.stop(SIGTERM);
        closeWindow();
    }
}

// The receiver goes away while a dump goes out (unplugged, its program
// ended): what follows would go nowhere, so the transmission fails. A
// patchbay cannot remove our connection: our ports are hidden from it.
TEST_F(AlsaProgram, TransmitFailsWhenItsPortGoesAway) {
    const std::string received = path("received.syx");
    Child reader = simulator("reader", {"--receive-to", received});
    openWindow();
    choose(form->ComboBox1, "reader:in");
    const Bytes dump = sysex(16384, 8);  // about 5 s on the wire
    ASSERT_TRUE(writeFile(path("restore.ZUX"), dump));

    // Once the dump is well under way.
    Patchbay patchbay;
    QTimer watch;
    watch.setInterval(50);
    std::optional<bool> refused;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (refused || readFile(received).size() < 2000) return;
        refused = !patchbay.disconnect(patchbay.port("ZUX Filer", "out"), patchbay.port("reader", "in"));
        reader.stop(SIGKILL);
    });
    watch.start();
    typeIntoFileDialog(QString::fromStdString(path("restore.ZUX")));
    click(form->Button1);
    watch.stop();

    ASSERT_TRUE(refused) << "the transmission ended before the receiver went away: " << log().join(" / ").toStdString();
    EXPECT_TRUE(*refused);
    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:failed to send the data"}));
    EXPECT_LT(readFile(received).size(), dump.size());
}

// The sender goes away mid-dump: the reception ends on its own, saving
// nothing.
TEST_F(AlsaProgram, AReceptionWhosePortGoesAwayEndsAsPortLost) {
    ASSERT_TRUE(writeFile(path("dump.syx"), sysex(16384, 9, 0x01)));
    Child sim = simulator("sender", {"--send", path("dump.syx"), "--pace", "wire"});
    openWindow();
    choose(form->ComboBox2, "sender:out");
    typeIntoFileDialog(QString::fromStdString(path("never.ZUX")), kLongWaitMs);
    click(form->Button2);
    sim.say("send");
    EXPECT_TRUE(waitUntilDumpUnderWay(kLongWaitMs));
    sim.stop(SIGKILL);
    EXPECT_TRUE(waitForLines(2));
    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:the port was lost"}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("never.ZUX"))));
}

// The sequencer gives a client number that was freed to the next client. A
// device ID listed for the old one must not reach the new one.
TEST_F(AlsaProgram, AnIdNeverReachesAClientThatGotTheNumberOfOneThatLeft) {
    std::optional<Child> first(simulator("first", {}));
    openWindow();
    choose(form->ComboBox1, "first:in");
    first->stop(SIGTERM);
    first.reset();
    const std::string received = path("second.syx");
    Child second = simulator("second", {"--receive-to", received});
    ASSERT_TRUE(writeFile(path("restore.ZUX"), sysex(100, 10)));

    BoxSeen box;
    answerMessageBox(box);
    typeIntoFileDialog(QString::fromStdString(path("restore.ZUX")));
    click(form->Button1);

    EXPECT_EQ(box.text, "The MIDI port is no longer available.");
    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:canceled"}));
    // The sequencer queues what reaches a client in order: a marker sent
    // now arrives behind anything the program sent it.
    const Bytes marker = sysex(10, 11);
    Patchbay patchbay;
    ASSERT_TRUE(patchbay.sendTo(patchbay.port("second", "in"), marker));
    EXPECT_TRUE(waitFor([&] { return readFile(received).size() >= marker.size(); }));
    EXPECT_EQ(readFile(received), marker);
}

}  // namespace
