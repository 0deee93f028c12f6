// The whole program on a private JACK server, with the sequencer simulator as
// the instrument: the window offscreen, made as start-up makes it, driven
// through its buttons, port lists and real file dialogs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/Unit1.h"
#include <jack/jack.h>

#include <QDBusConnectionInterface>

#include "e2e/ProgramE2E.h"
#include "support/SessionBus.h"
#include "support/Bytes.h"
#include "support/Wait.h"
#include "midi/TransferState.h"
#include "app/SystemTransports.h"
#include "midi/Transport.h"
#include "midi/Wire.h"
#include "receive/Reception.h"
#include "support/AppFixture.h"
#include "support/Dialogs.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"
#include "vcl/BitBtn.h"

using namespace zuxtest;

namespace {

TEST_F(ProgramE2E, ReceivedDumpIsSavedByteForByte) {
    // The first without the end marker: the dump goes on with a second message.
    const auto twoMessages = join(sysex(3000, 2, 0x01), sysex(20000, 3));
    struct Case {
        const char* what;
        std::vector<unsigned char> dump;
        std::vector<std::string> options;
    } cases[] = {
        {"one 65,536-byte SysEx", sysex(65536), {}},
        {"two SysEx, the first without the marker, in 100-byte events", twoMessages, {"--chunk", "100"}},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dumpFile = dir() + "/dump.syx";
        const QString saveAs = QString::fromStdString(dir() + "/backup" + std::to_string(++n) + ".ZUX");
        ASSERT_TRUE(zuxtest::writeFile(dumpFile, c.dump));
        auto options = c.options;
        options.insert(options.end(), {"--send", dumpFile});
        startProgram(options);
        if (HasFatalFailure()) return;
        choose(form->ComboBox2, "zuxsim:out");
        if (HasFatalFailure()) return;

        click(form->Button2);
        ASSERT_EQ(log(), QStringList{"RECEIVE:waiting"});
        zuxtest::typeIntoFileDialog(saveAs, kLongWaitMs);
        sim_.say("send");  // the user starts the dump on the sequencer
        EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 3; }, kLongWaitMs));

        EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting",
                                      QStringLiteral("RECEIVE:completed(%1byte)").arg(c.dump.size()),
                                      "RECEIVE:saved(" + saveAs + ")"}));
        EXPECT_EQ(readFile(saveAs.toStdString()), c.dump);
        EXPECT_TRUE(form->Button2->isEnabled());
        EXPECT_FALSE(form->BitBtn1->isEnabled());
        stopProgram();
    }
}

// Whole dumps arrive byte for byte; a file that is larger than the block or
// not whole SysEx is refused with its line, and the port gets nothing of it:
// the simulator receives exactly the dumps sent, in order.
TEST_F(ProgramE2E, TransmitSendsWholeDumpsByteForByteAndRefusesTheRest) {
    const std::string received = dir() + "/received.syx";
    startProgram({"--receive-to", received});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox1, "zuxsim:in");
    ASSERT_FALSE(HasFatalFailure());

    const Bytes picture = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R'};
    struct Case {
        const char* what;
        Bytes file;
        QString line;  // the last line; a refused file gets no "executing"
    } cases[] = {
        {"one 64 KiB message", sysex(65536, 7), "TRANSMIT:completed(65536byte)"},
        {"two messages of 100,000 bytes in all", join(sysex(60000, 8, 0x01), sysex(40000, 9)),
         "TRANSMIT:the file is larger than 65536byte"},
        {"a picture", picture, "TRANSMIT:not a SysEx dump"},
        {"a note on and a note off", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}, "TRANSMIT:not a SysEx dump"},
        {"three messages", join(join(sysex(20000, 10, 0x01), sysex(20000, 11, 0x02)), sysex(25536, 12)),
         "TRANSMIT:completed(65536byte)"},
    };
    const std::string file = dir() + "/restore.syx";
    Bytes sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(zuxtest::writeFile(file, c.file));
        const bool refused = !c.line.startsWith("TRANSMIT:completed");
        click(form->Button3);  // Log Clear
        zuxtest::typeIntoFileDialog(QString::fromStdString(file));
        click(form->Button1);  // returns once the transmission has ended

        const QStringList lines = refused ? QStringList{"TRANSMIT:start", c.line}
                                          : QStringList{"TRANSMIT:start", "TRANSMIT:executing", c.line};
        EXPECT_EQ(log(), lines);
        EXPECT_EQ(DataBuf, nullptr);
        if (refused) continue;
        // The simulator's count is the barrier: what a refused file before
        // this one had sent would show up in front of it.
        sent = join(sent, c.file);
        EXPECT_TRUE(waitFor([&] { return readFile(received).size() >= sent.size(); }));
        EXPECT_EQ(readFile(received), sent);
    }
}

// Clients that come and go after the lists were made: TRANSMIT still goes
// to the port the user chose, never to the one that took its place.
TEST_F(ProgramE2E, TransmitReachesTheChosenPortWhileClientsComeAndGo) {
    Child aaa = startSimulator("aaa", {});
    Child bbb = startSimulator("bbb", {"--receive-to", dir() + "/bbb.syx"});
    startProgram({"--receive-to", dir() + "/zuxsim.syx"});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox1, "bbb:in");
    ASSERT_FALSE(HasFatalFailure());
    aaa.stop(SIGTERM);
    Child ccc = startSimulator("ccc", {});
    ASSERT_TRUE(waitFor([] {
        jack_status_t status{};
        jack_client_t* c = jack_client_open("look", JackNoStartServer, &status);
        const bool gone = c && !jack_port_by_name(c, "aaa:in");
        if (c) jack_client_close(c);
        return gone;
    }));

    const auto dump = sysex(3000, 9);
    const std::string file = dir() + "/restore.ZUX";
    ASSERT_TRUE(zuxtest::writeFile(file, dump));
    zuxtest::typeIntoFileDialog(QString::fromStdString(file));
    click(form->Button1);

    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:completed(3000byte)"}));
    EXPECT_TRUE(waitFor([&] { return readFile(dir() + "/bbb.syx").size() >= dump.size(); }));
    EXPECT_EQ(readFile(dir() + "/bbb.syx"), dump);
    EXPECT_TRUE(readFile(dir() + "/zuxsim.syx").empty());
}

// The program's icon in a dock, as a dock on the session bus hears it. Each
// test needs the process's first use of the session bus (ctest runs each
// test in a process of its own).
class TaskIconE2E : public ProgramE2E {
protected:
    void SetUp() override {
        ProgramE2E::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bus_.start()) << bus_.error().toStdString();
        bus_.exportAddress();
        QDBusConnection probe = bus_.connect(QStringLiteral("probe"));
        if (!probe.interface()->isServiceRegistered(QDBusConnection::sessionBus().baseService()))
            GTEST_SKIP() << "this process used another session bus before; run the test on its own";
        dock_ = std::make_unique<LauncherEntryRecorder>(bus_.connect(QStringLiteral("dock")));
        ASSERT_TRUE(dock_->subscribed());
    }
    // Everything the program's icon sent is in; it must hold nothing back,
    // or one more update would still come.
    void settle() {
        EXPECT_FALSE(holdsBack(form->taskIcon())) << "a progress value is still held back";
        EXPECT_GE(dock_->sync(QDBusConnection::sessionBus()), 0) << "the dock never heard the icon's connection";
    }
    QVariantList values(const char* property) const {
        QVariantList out;
        for (const auto& u : dock_->updates()) out << u.properties.value(QString::fromLatin1(property));
        return out;
    }

    PrivateSessionBus bus_;
    std::unique_ptr<LauncherEntryRecorder> dock_;
};

// A paced transmission: the bar rises with the bytes and is gone at the end.
// (How often the icon updates is its own test's: TaskIconTest.)
TEST_F(TaskIconE2E, ATransmissionShowsRisingProgressThatEndsHidden) {
    startProgram({"--physical", "--receive-to", dir() + "/received.syx"});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox1, "zuxsim:in");
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = dir() + "/restore.ZUX";
    ASSERT_TRUE(writeFile(file, sysex(8192, 11)));  // 2.6 s on the wire
    typeIntoFileDialog(QString::fromStdString(file));
    click(form->Button1);
    ASSERT_EQ(log().last(), "TRANSMIT:completed(8192byte)");
    settle();

    const QVariantList progress = values("progress"), visible = values("progress-visible");
    ASSERT_GE(progress.size(), 4);
    EXPECT_EQ(visible.first(), true);
    EXPECT_EQ(visible.last(), false);
    EXPECT_DOUBLE_EQ(progress.first().toDouble(), 0.0);
    EXPECT_GT(progress.at(progress.size() - 2).toDouble(), 0.5);
    for (qsizetype i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].toDouble(), progress[i - 1].toDouble());
    for (const auto& u : dock_->updates()) EXPECT_EQ(u.appUri, "application://" ZUX_APP_ID ".desktop");
}

// A reception shows the KiB gathered; once the dump is complete and waits
// for a name while the window is in the background, it asks for attention
// until the dialog closes.
TEST_F(TaskIconE2E, AReceptionShowsItsCountAndAsksForAttentionWhileTheDumpWaits) {
    const std::string dumpFile = dir() + "/dump.syx";
    ASSERT_TRUE(writeFile(dumpFile, sysex(8192, 12)));
    startProgram({"--send", dumpFile, "--pace", "wire"});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox2, "zuxsim:out");
    ASSERT_FALSE(HasFatalFailure());
    QWidget elsewhere;  // the window the user is in
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    ASSERT_FALSE(form->isActiveWindow());

    bool urgentWhileOpen = false;
    whenModal(
        [&](QWidget*) {
            urgentWhileOpen = dock_->sync(QDBusConnection::sessionBus()) >= 0 &&
                              dock_->merged().value("urgent").toBool();
            typeIntoFileDialog(QString::fromStdString(dir() + "/backup.ZUX"));
        },
        isFileDialog, kLongWaitMs);
    click(form->Button2);
    sim_.say("send");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 3; }, kLongWaitMs));
    EXPECT_EQ(log().last(), "RECEIVE:saved(" + QString::fromStdString(dir()) + "/backup.ZUX)");
    settle();

    EXPECT_TRUE(urgentWhileOpen);
    QList<qint64> counts;
    for (const auto& u : dock_->updates())
        if (u.properties.value("count-visible").toBool()) counts << u.properties.value("count").toLongLong();
    ASSERT_GE(counts.size(), 3);
    EXPECT_EQ(counts.first(), 0);
    EXPECT_GE(counts.last(), 6);
    for (qsizetype i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i], counts[i - 1]);
    const QVariantMap last = dock_->updates().last().properties;
    EXPECT_FALSE(last.value("urgent").toBool());
    EXPECT_FALSE(last.value("count-visible").toBool());
}

// A patchbay that joins every source to every input joins another sender to
// ours while a RECEIVE waits: that port is cut off again, and its bytes are
// never saved as the dump. What came from it before may be mixed with the
// chosen port's, so the reception then ends as one that lost data.
TEST_F(ProgramE2E, AnotherSenderJoinedToOurInputIsCutOffAndNeverSaved) {
    const std::string otherDump = dir() + "/other.syx";
    ASSERT_TRUE(zuxtest::writeFile(otherDump, sysex(3000, 13)));  // a whole marker dump
    Child other = startSimulator("other", {"--send", otherDump, "--send-on-connect"});
    startProgram({});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox2, "zuxsim:out");
    ASSERT_FALSE(HasFatalFailure());
    const QString saveAs = QString::fromStdString(dir() + "/backup.ZUX");
    zuxtest::typeIntoFileDialog(saveAs, kLongWaitMs);
    click(form->Button2);
    ASSERT_EQ(log(), QStringList{"RECEIVE:waiting"});

    // The join ends the reception, whether the other's bytes came before
    // the cut or not: it is over when the program has seen the join.
    ASSERT_TRUE(connect("other:out", "ZUX Filer:in"));
    EXPECT_TRUE(waitForReceptionEnd(kLongWaitMs));
    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:data was lost, try again"}));
    EXPECT_FALSE(QFile::exists(saveAs));
}

// The server dies mid-dump: the reception ends on its own with a line that
// says why, and saves nothing.
TEST_F(ProgramE2E, ServerKilledDuringReceptionEndsItAsPortLost) {
    // A short first message shows that bytes flow; the long second one is
    // still under way when the server dies.
    const auto dump = join(sysex(300, 2, 0x01), sysex(65536 - 300, 3));
    const std::string dumpFile = dir() + "/dump.syx";
    ASSERT_TRUE(zuxtest::writeFile(dumpFile, dump));
    startProgram({"--send", dumpFile, "--pace", "wire"});  // about 21 s on the wire
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox2, "zuxsim:out");
    ASSERT_FALSE(HasFatalFailure());

    click(form->Button2);
    sim_.say("send");
    ASSERT_TRUE(QTest::qWaitFor([] { return DataLen.load() == 300 && MidiHdrRecorded(MidiHdr) > 0; }, kLongWaitMs));
    const auto killed = std::chrono::steady_clock::now();
    server_->kill();

    EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 2; }, kLongWaitMs));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:the port was lost"}));
    // Recorded, not checked: how soon the user hears of it varies with the machine's load.
    if (log().value(1) == "RECEIVE:the port was lost") {
        RecordProperty("seconds", std::to_string(seconds));
        std::printf("From the kill to \"RECEIVE:the port was lost\" took %.2f s\n", seconds);
    }
    EXPECT_EQ(QDir(QString::fromStdString(dir())).entryList({"*.ZUX"}, QDir::Files), QStringList{});
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_TRUE(form->Button3->isEnabled());
    EXPECT_FALSE(form->BitBtn1->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
}

// Our process stalls mid-dump (a loaded machine, a debugger, a suspend):
// JACK goes on without us and the cycles we missed take their MIDI data
// with them. The dump has a hole, so it is not saved.
TEST_F(ProgramE2E, CyclesMissedDuringAReceptionLoseTheDump) {
    const auto dump = sysex(65536, 5);
    const std::string dumpFile = dir() + "/dump.syx";
    ASSERT_TRUE(zuxtest::writeFile(dumpFile, dump));
    // Ten times the wire: about 2 s.
    startProgram({"--send", dumpFile, "--pace", std::to_string(10 * midi::kWireBytesPerSecond)});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox2, "zuxsim:out");
    ASSERT_FALSE(HasFatalFailure());
    const QString saveAs = QString::fromStdString(dir() + "/never.ZUX");
    zuxtest::typeIntoFileDialog(saveAs, kLongWaitMs);  // should it complete

    // A second receiver shows when the SysEx is well under way.
    const std::string monitored = dir() + "/monitor.syx";
    Child monitor = startSimulator("monitor", {"--receive-to", monitored});
    ASSERT_TRUE(connect("zuxsim:out", "monitor:in"));
    click(form->Button2);
    sim_.say("send");
    ASSERT_TRUE(waitFor([&] { return readFile(monitored).size() >= 8000; }, std::chrono::milliseconds(kLongWaitMs)));
    // Stopped as a whole, as the kernel stops a process, until JACK has
    // carried several cycles of the dump to the monitor without us (or 5 s
    // have passed, should the dump have ended: then the test fails).
    const std::string pid = std::to_string(getpid());
    const std::string size = "$(stat -c %s " + monitored + ")";
    Child stopper({"/bin/sh", "-c",
                   "kill -STOP " + pid + "; n=" + size + "; i=0; until [ " + size + " -ge $((n + 6000)) ] || "
                   "[ $i -ge 500 ]; do sleep 0.01; i=$((i + 1)); done; kill -CONT " + pid},
                  dir() + "/stopper.log");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 2; }, kLongWaitMs));
    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:data was lost, try again"}));
    EXPECT_FALSE(QFile::exists(saveAs));
    EXPECT_TRUE(form->Button2->isEnabled());
}

// What the diagnostic channel says while it lives.
class Diagnostics {
public:
    Diagnostics() {
        said().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("zux.*.debug=true"));
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            said() << text;
        });
    }
    ~Diagnostics() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    static bool saidSomething(const QString& part) { return !said().filter(part).isEmpty(); }

private:
    static QStringList& said() {
        static QStringList lines;
        return lines;
    }
    QtMessageHandler previous_ = nullptr;
};

// The server dies while a file goes out to a hardware port at the wire's
// pace: the transmission reports the failure at once, as the engine hands
// the header back failed, rather than after the wire time of the whole file
// (21 s) and its margin, when the window would give up on a port that
// stopped taking bytes.
TEST_F(ProgramE2E, ServerKilledDuringTransmissionReportsFailureAtOnce) {
    const std::string received = dir() + "/received.syx";
    startProgram({"--physical", "--receive-to", received});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox1, "zuxsim:in");
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = dir() + "/restore.ZUX";
    ASSERT_TRUE(zuxtest::writeFile(file, sysex(65536)));

    // Kills the server once about two seconds' worth of bytes have arrived.
    bool killed = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!killed && readFile(received).size() >= 6000) {
            server_->kill();
            killed = true;
        }
    });
    watch.start();
    const Diagnostics diagnostics;
    zuxtest::typeIntoFileDialog(QString::fromStdString(file));
    click(form->Button1);  // returns once the transmission has given up
    watch.stop();

    ASSERT_TRUE(killed) << "the transmission ended before the server was killed: " << log().join(" / ").toStdString();
    EXPECT_TRUE(Diagnostics::saidSomething("output: the send failed after"));
    EXPECT_FALSE(Diagnostics::saidSomething("the port took no byte for"));
    EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing", "TRANSMIT:failed to send the data"}));
    EXPECT_LT(readFile(received).size(), 65536u);
    // The window takes clicks again.
    EXPECT_TRUE(form->Button1->isEnabled());
    click(form->Button3);
    EXPECT_EQ(log(), QStringList{});
}

}  // namespace
