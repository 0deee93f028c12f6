// The program on a PipeWire desktop, in the test guest: PipeWire and its
// session manager run on the guest's kernel sequencer, and the program talks
// JACK through PipeWire's libjack, as under pw-jack (ctest sets
// LD_LIBRARY_PATH). PipeWire's MIDI bridge shows every sequencer port again
// as a JACK port; the window must list each interface once, under texts that
// tell the ports apart, and a bridge port must carry a dump whole.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <unistd.h>

#include "alsa/RawMidi.h"
#include "app/Unit1.h"
#include "app/SystemTransports.h"
#include "midi/Transport.h"
#include "midi/Wire.h"
#include "support/AppFixture.h"
#include "support/Bytes.h"
#include "support/Dialogs.h"
#include "support/Guest.h"
#include "support/Processes.h"
#include "support/SessionBus.h"
#include "support/Wait.h"
#include "vcl/BitBtn.h"

using namespace zuxtest;
using namespace std::chrono_literals;

namespace {


// Tells a JACK port by its full name.
using PortMatch = std::function<bool(const std::string&)>;

PortMatch named(const std::string& name) {
    return [name](const std::string& port) { return port == name; };
}

// The bridge's copy of the sequencer port `port` of `client`, as each
// PipeWire version names it: "Midi-Bridge:Virtual MIDI Card 1:(capture_0)
// VirMIDI 0-1" (0.3.65, where a kernel client of a card goes by the card's
// name), "Midi-Bridge:Virtual Raw MIDI 0-1VirMIDI 0-1 (capture)" (1.4.2).
PortMatch bridgeCapture(const std::string& client, const std::string& port) {
    return [client, port](const std::string& name) {
        return name.starts_with("Midi-Bridge:") && name.find("capture") != std::string::npos &&
               name.find(client) != std::string::npos && name.find(port) != std::string::npos;
    };
}

// The version of PipeWire whose libjack this process uses, from its version
// string, "... (using PipeWire 1.4.2)"; {0, 0, 0} when it shows none. (The
// daemon, whose bridge it is, comes from the same release.)
std::array<int, 3> pipeWireVersion() {
    std::array<int, 3> version{};
    if (const char* at = std::strstr(jack_get_version_string(), "PipeWire "))
        std::sscanf(at, "PipeWire %d.%d.%d", &version[0], &version[1], &version[2]);
    return version;
}

// PipeWire 1.4.1 to 1.4.3 turn each sequencer event into UMP with a fresh
// converter: a SysEx the kernel hands on in events of 256 bytes reaches JACK
// as its first event only (F0 and 255 bytes), the rest and its F7 are lost.
bool bridgeKeepsOnlyFirstSysExEvent() {
    const auto version = pipeWireVersion();
    return version >= std::array{1, 4, 1} && version <= std::array{1, 4, 3};
}

// PipeWire as a desktop session runs it: a session bus, the daemon, and the
// session manager that makes the MIDI bridge. Each runs with private runtime,
// configuration and state folders under `dir`, and is stopped again.
class PipeWireSession {
public:
    explicit PipeWireSession(const QString& dir) : dir_(dir) {}
    ~PipeWireSession() {
        manager_.stop(SIGTERM);
        daemon_.stop(SIGTERM);
    }

    ::testing::AssertionResult start() {
        const QString pipewire = QStandardPaths::findExecutable(QStringLiteral("pipewire"));
        const QString wireplumber = QStandardPaths::findExecutable(QStringLiteral("wireplumber"));
        if (pipewire.isEmpty() || wireplumber.isEmpty())
            return ::testing::AssertionFailure() << "pipewire or wireplumber is not installed "
                                                    "(tools/install-deps.sh test installs them)";
        for (const char* sub : {"run", "state"})
            if (!QDir().mkpath(dir_ + "/" + sub)) return ::testing::AssertionFailure() << "cannot make " << sub;
        QFile::setPermissions(dir_ + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const std::pair<const char*, const char*> settings[] = {
            // The guest has no logind, without which the Bluetooth monitor
            // ends the session manager; the bridge needs no Bluetooth.
            // WirePlumber 0.4 (Debian 12) reads Lua, 0.5 (Debian 13) SPA-JSON.
            {"wireplumber/bluetooth.lua.d/51-no-bluetooth.lua", "bluez_monitor.enabled = false\n"},
            {"wireplumber/wireplumber.conf.d/51-no-bluetooth.conf",
             "wireplumber.profiles = {\n"
             "    main = {\n"
             "        hardware.bluetooth = disabled\n"
             "        monitor.bluez.seat-monitoring = disabled\n"
             "        support.logind = disabled\n"
             "    }\n"
             "}\n"},
            // The guest's CPU is emulated, and shared: long cycles (170 ms),
            // as the JACK tests' servers run, so a late cycle does not lose data.
            {"pipewire/pipewire.conf.d/50-long-cycles.conf",
             "context.properties = {\n"
             "    default.clock.quantum = 8192\n"
             "    default.clock.min-quantum = 8192\n"
             "    default.clock.max-quantum = 8192\n"
             "}\n"},
        };
        for (const auto& [name, text] : settings) {
            const QString path = dir_ + "/config/" + name;
            QFile file(path);
            if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) || file.write(text) < 0)
                return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
        }
        setenv("XDG_RUNTIME_DIR", (dir_ + "/run").toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").toUtf8().constData(), 1);
        setenv("XDG_STATE_HOME", (dir_ + "/state").toUtf8().constData(), 1);
        if (!bus_.start()) return ::testing::AssertionFailure() << bus_.error().toStdString();
        bus_.exportAddress();
        daemon_ = Child({pipewire.toStdString()}, log("pipewire"));
        // WirePlumber 0.5 gives up when PipeWire's socket is not there yet.
        if (!waitFor([&] { return QFile::exists(dir_ + "/run/pipewire-0"); }, 60s))
            return ::testing::AssertionFailure() << "PipeWire made no socket:\n" << logs();
        manager_ = Child({wireplumber.toStdString()}, log("wireplumber"));
        return ::testing::AssertionSuccess();
    }

    // Waits until the JACK side shows a port that each of `wanted` matches.
    ::testing::AssertionResult waitForJackPorts(const std::vector<PortMatch>& wanted) {
        std::vector<std::string> found;
        const bool all = waitFor(
            [&] {
                found = jackMidiPorts();
                if (std::all_of(wanted.begin(), wanted.end(), [&](const PortMatch& match) {
                        return std::any_of(found.begin(), found.end(), match);
                    }))
                    return true;
                std::this_thread::sleep_for(200ms);
                return false;
            },
            60s);
        if (all) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "PipeWire's JACK side shows only:";
        for (const std::string& name : found) failure << "\n  " << name;
        return failure << "\n(logs in " << dir_.toStdString() << ")";
    }

    // PipeWire ends at once, as when it crashes.
    void killDaemon() { daemon_.stop(SIGKILL); }

    // What PipeWire and WirePlumber said.
    std::string logs() const {
        std::string text;
        for (const char* name : {"pipewire", "wireplumber"}) {
            const Bytes said = readFile(log(name));
            text += std::string("---- ") + name + "\n" + std::string(said.begin(), said.end());
        }
        return text;
    }

private:
    std::string log(const char* name) const { return (dir_ + "/" + name + ".log").toStdString(); }

    QString dir_;
    PrivateSessionBus bus_;
    Child daemon_;
    Child manager_;
};

class PipeWireDesk : public AppFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(access("/dev/snd/seq", R_OK | W_OK), 0)
            << "no sequencer: these tests run in the guest (tools/alsa-vm/run-in-vm.sh ctest -L pipewire)";
        ASSERT_NE(std::strstr(jack_get_version_string(), "PipeWire"), nullptr)
            << "the JACK library is not PipeWire's (" << jack_get_version_string()
            << "): run with LD_LIBRARY_PATH pointing to pipewire-jack's folder, as ctest does";
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(session_.start());
        // What the MIDI systems said, shown with a failure (ctest --output-on-failure).
        QLoggingCategory::setFilterRules(QStringLiteral("zux.midi.*=true\nzux.receive=true"));
    }
    void TearDown() override {
        closeWindow();
        midi::closeSystemTransports();
        QLoggingCategory::setFilterRules(QString());
        if (HasFailure()) std::fprintf(stderr, "%s", session_.logs().c_str());
    }
    void beforeWindow() override { midi::installSystemTransports(); }

    // The window of a program that cannot see the sequencer itself but
    // reaches PipeWire (a sandbox that passes PipeWire's socket and no sound
    // devices): the bridge's ports are its only way to the interfaces. Open
    // the cable ends (RawMidi) before: they are hidden too.
    void openBridgeOnlyWindow() {
        ASSERT_TRUE(session_.waitForJackPorts({bridgeCapture("Virtual", "VirMIDI 0-3"),
                                               bridgeCapture("Midi Through", "Midi Through Port-0")}));
        ASSERT_TRUE(hideSoundDevices());
        openWindow();
    }

    // The one entry of the IN list that shows the sequencer port `port`.
    QString bridgeEntry(const QString& port) {
        const QStringList shown = entryTexts(form->ComboBox2).filter(port);
        EXPECT_EQ(shown.size(), 1) << port.toStdString() << " in "
                                   << entryTexts(form->ComboBox2).join(" | ").toStdString();
        return shown.value(0);
    }

    std::string path(const std::string& name) const { return dir_.filePath(QString::fromStdString(name)).toStdString(); }

    QTemporaryDir dir_;
    PipeWireSession session_{dir_.path()};
};

// Every sequencer port is listed once, through ALSA; the bridge's copies,
// of kernel and of user-space clients alike, are left out. A program that
// is only a JACK client of PipeWire is listed as JACK shows it.
TEST_F(PipeWireDesk, ListsEachInterfaceOnce) {
    Child alsaClient = startSim("alsasim", {"--alsa"}, path("alsasim.log"));
    Child jackClient = startSim("jacksim", {}, path("jacksim.log"));
    ASSERT_TRUE(session_.waitForJackPorts({bridgeCapture("Virtual", "VirMIDI 0-3"), bridgeCapture("alsasim", "out"),
                                           named("jacksim:out"), named("jacksim:in")}));
    openWindow();

    EXPECT_EQ(entryTexts(form->ComboBox2), kKernelPorts + QStringList({"alsasim:out", "jacksim:out"}));
    EXPECT_EQ(entryTexts(form->ComboBox1), kKernelPorts + QStringList({"alsasim:in", "jacksim:in", "MIDI Mapper"}));
}

// Where only the bridge's ports lead to the interfaces, all its sources are
// listed, each under its own text, and a dump comes through whole, or, from
// a bridge that cuts every SysEx short, ends as damaged. Its
// destinations are not: the bridge drops a SysEx that comes in several
// events, as every dump goes out, so a restore would reach nothing.
TEST_F(PipeWireDesk, ABridgeOnlyPortCarriesADumpWhole) {
    RawMidi cable(1);
    ASSERT_EQ(cable.error(), 0) << snd_strerror(cable.error());
    openBridgeOnlyWindow();
    ASSERT_FALSE(HasFatalFailure());

    const QStringList ins = entryTexts(form->ComboBox2);
    SCOPED_TRACE(ins.join(" | ").toStdString());
    EXPECT_EQ(ins.size(), kKernelPorts.size());
    EXPECT_EQ(std::set<QString>(ins.begin(), ins.end()).size(), static_cast<std::size_t>(ins.size()));
    for (const QString& port : kKernelPorts)
        EXPECT_EQ(ins.filter(port).size(), 1) << port.toStdString() << " is not shown once";
    EXPECT_EQ(entryTexts(form->ComboBox1), QStringList{"MIDI Mapper"});
    const QString file = QString::fromStdString(path("backup.ZUX"));
    startReceiving(bridgeEntry("VirMIDI 0-1"), file, kLongWaitMs);
    ASSERT_FALSE(HasFailure());

    // Two messages, 64 KiB in all, at the wire's pace, as the sequencer sends them.
    const Bytes dump = join(sysex(30000, 11, 0x01), sysex(35536, 12, 0x02));
    std::thread sequencer([&] { EXPECT_TRUE(cable.write(dump, midi::kWireBytesPerSecond)); });
    if (bridgeKeepsOnlyFirstSysExEvent()) {
        // The second message's F0 comes while the first is unfinished: the
        // damage is told, and nothing is saved.
        EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 2; }, kLongWaitMs));
        sequencer.join();
        EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:data was lost, try again"}));
        EXPECT_FALSE(QFile::exists(file));
        return;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 3; }, kLongWaitMs));
    sequencer.join();
    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:completed(65536byte)", "RECEIVE:saved(" + file + ")"}));
    EXPECT_EQ(readFile(file.toStdString()), dump);
}

// PipeWire ends mid-dump (stopped, or crashed): the reception ends as one
// whose port went away, and nothing is saved.
TEST_F(PipeWireDesk, AReceptionWhoseBridgeGoesAwayEndsAsPortLost) {
    RawMidi cable(1);
    ASSERT_EQ(cable.error(), 0) << snd_strerror(cable.error());
    openBridgeOnlyWindow();
    ASSERT_FALSE(HasFatalFailure());
    const QString file = QString::fromStdString(path("never.ZUX"));
    startReceiving(bridgeEntry("VirMIDI 0-1"), file, kLongWaitMs);
    ASSERT_FALSE(HasFailure());

    const Bytes dump = sysex(16384, 15, 0x01);  // about 5 s on the wire
    std::thread sequencer([&] { cable.write(dump, midi::kWireBytesPerSecond); });
    EXPECT_TRUE(waitUntilDumpUnderWay(kLongWaitMs));
    session_.killDaemon();
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().size() >= 2; }, kLongWaitMs));
    sequencer.join();
    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:the port was lost"}));
    EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
