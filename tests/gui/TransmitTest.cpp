// Sending a dump file: every outcome with its lines, on simulated outputs.
#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

#include "support/TestFiles.h"
#include "gui/FlowFixture.h"
#include "transmit/ReadDumpFile.h"
#include "transmit/WholeSysEx.h"

namespace zuxtest {
namespace {

// One SysEx of `size` bytes, as a file holds it.
QByteArray dumpOf(int size) {
    // Copying exactly `size` bytes from the generated message makes the result byte-for-byte
    // comparable with what the simulated port captures for a dump of that size.
    const Bytes bytes = sysex(size);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), size);
}

// Descriptors open on files in `folder`: the program's other descriptors
// (the session bus, Qt's own) come and go as they please.
int openFilesIn(const QString& folder) {
    // Each entry of /proc/self/fd is a link to what that descriptor has open, so counting the
    // links whose target lies under the folder counts this process's open files there. The
    // trailing "/" keeps a sibling folder whose name only begins with the same text from counting.
    // QDir::System is added so entries that are not plain files or folders are still listed.
    int open = 0;
    const QDir fds("/proc/self/fd");
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(folder + "/")) ++open;
    return open;
}

// One row of the parameterised transmit test. The defaults describe a chosen file on a working
// port, so each row sets only what differs.
struct Outcome {
    const char* name;
    // How the scripted open dialog answers. Cancel sets no answer, so the name stays empty. File
    // writes `content` to dump.ZUX. Missing names a file that is never written. Folder names the
    // temporary folder itself.
    enum Answer { Cancel, File, Missing, Folder } answer = File;
    QByteArray content = {};
    QStringList lines = {};  // after "TRANSMIT:start"; "%f" stands for the chosen name
    // Bytes the simulated output must have captured; empty means nothing may reach the port.
    QByteArray sent = {};
    // Whether the test picks an input port first; the same flag is the expected enabled state of
    // RECEIVE after the run.
    bool inChosen = true;
    // Any value other than MMSYSERR_NOERROR also makes the test answer and check an error box
    // built from this code.
    MMRESULT openResult = MMSYSERR_NOERROR;
    const char* openReason = "";  // the system's words for a failed open
    bool stalled = false;          // takes no byte and never says so
    bool refusing = false;         // its receiver cannot take the bytes
    int writeMs = 0;               // each write takes this long: slower than the wire
    bool portGone = false;         // unplugged after the window listed it
    // Arms failNextBlockTakes(1) just before the click, so the block allocation for the file fails
    // once.
    bool noMemory = false;
};

// GoogleTest prints a parameter through PrintTo, so failures show the row's name instead of its
// raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) { *os << o.name; }

// Nine bytes, which is why the rows that send it expect "completed(9byte)".
const QByteArray kDump = QByteArray::fromHex("F07D107E0D0A1A00F7");

// The lines listed in each row follow "TRANSMIT:start". done.arg(n) gives, for example,
// "TRANSMIT:completed(1000byte)". Five rows leave inChosen false: MissingFile, ReadError,
// PortNeverFinishes, TextFile and LongerThanABlock. FullBlock (65536 bytes) is sent whole, while
// one byte more is refused before anything is sent.
std::vector<Outcome> outcomes() {
    const QString done = QStringLiteral("TRANSMIT:completed(%1byte)");
    // Text with line ends and a trailing 0x1a byte, which the check must reject as not being a
    // SysEx dump.
    const QByteArray text = "line one\r\nline two\n\x1a";
    // Shared by the two rows where sending starts and then fails, so both log "executing" before
    // the failure line.
    const QStringList failed{"TRANSMIT:executing", "TRANSMIT:failed to send the data"};
    return {
        {.name = "Canceled", .answer = Outcome::Cancel, .lines = {"TRANSMIT:canceled"}},
        {.name = "MissingFile", .answer = Outcome::Missing, .lines = {"TRANSMIT:can not open the file(%f)"},
         .inChosen = false},
        {.name = "EmptyFile", .content = "", .lines = {"TRANSMIT:failed to read the data"}},
        {.name = "ReadError", .answer = Outcome::Folder, .lines = {"TRANSMIT:failed to read the data"},
         .inChosen = false},
        {.name = "NoMemory", .content = kDump, .lines = {"TRANSMIT:failed to read the data"}, .noMemory = true},
        {.name = "PortBusy", .content = kDump, .lines = {"TRANSMIT:canceled"}, .openResult = MMSYSERR_ALLOCATED},
        {.name = "PortFailsWithTheSystemsReason", .content = kDump, .lines = {"TRANSMIT:canceled"},
         .openResult = MMSYSERR_ERROR, .openReason = "ALSA: Device or resource busy"},
        {.name = "PortGoneSinceListed", .content = kDump, .lines = {"TRANSMIT:canceled"},
         .openResult = MIDIERR_PORTGONE, .portGone = true},
        {.name = "PortNeverFinishes", .content = kDump, .lines = failed, .inChosen = false, .stalled = true},
        {.name = "ReceiverCannotTakeTheBytes", .content = kDump, .lines = failed, .refusing = true},
        // Four writes of 800 ms: far behind the wire, but never stuck.
        {.name = "SlowerThanTheWire", .content = dumpOf(1000), .lines = {"TRANSMIT:executing", done.arg(1000)},
         .sent = dumpOf(1000), .writeMs = 800},
        {.name = "Sent", .content = kDump, .lines = {"TRANSMIT:executing", done.arg(9)}, .sent = kDump},
        {.name = "TextFile", .content = text, .lines = {"TRANSMIT:not a SysEx dump"}, .inChosen = false},
        {.name = "FullBlock", .content = dumpOf(65536), .lines = {"TRANSMIT:executing", done.arg(65536)},
         .sent = dumpOf(65536)},
        {.name = "LongerThanABlock", .content = dumpOf(65537),
         .lines = {"TRANSMIT:the file is larger than 65536byte"}, .inChosen = false},
    };
}

// A stream with `good` bytes, after which it ends or fails; its close may fail.
struct FakeFile {
    // Number of bytes the read hook hands out before the stream ends or fails.
    std::size_t good = 0;
    // Once the good bytes are spent, reads return -1 (an error) instead of 0 (end of file).
    bool failAfter = false;
    bool closeFails = false;
    // Bytes handed out so far. Each byte's value is its offset modulo 256.
    std::size_t pos = 0;
};

// Builds a read-only stdio stream with fopencookie. The cookie is the caller's FakeFile, so that
// object must outlive the FILE.
std::FILE* openFake(FakeFile& fake) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
        auto& f = *static_cast<FakeFile*>(cookie);
        // Because pos never passes good, good - pos cannot wrap. For example, with good=100 and a
        // read of 4096 bytes, the first call yields 100 bytes and the next yields 0.
        const std::size_t n = std::min(size, f.good - f.pos);
        // stdio sets the error indicator on -1 and the end-of-file indicator on 0; this is the
        // difference ReadDumpFile has to report.
        if (n == 0) return f.failAfter ? -1 : 0;
        for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((f.pos + i) & 0xFF);
        f.pos += n;
        return static_cast<ssize_t>(n);
    };
    // A -1 from the close hook makes fclose fail, which produces the CloseFailed case.
    io.close = [](void* cookie) { return static_cast<FakeFile*>(cookie)->closeFails ? -1 : 0; };
    return fopencookie(&fake, "rb", io);
}

// 65537 good bytes give TooLarge with length 65536, so the reader probes one byte past the block.
// An error on that probe gives Failed, not TooLarge. When a read error and a close failure happen
// together, the read error is reported.
TEST(ReadDumpFileTest, TellsAReadErrorFromTheEnd) {
    struct Case {
        const char* name;
        FakeFile file;
        FileRead result;
        std::uint32_t length;
    };
    const Case cases[] = {
        {.name = "whole file", .file = {.good = 10}, .result = FileRead::Ok, .length = 10},
        {.name = "exactly the block", .file = {.good = 65536}, .result = FileRead::Ok, .length = 65536},
        {.name = "one byte more than the block", .file = {.good = 65537}, .result = FileRead::TooLarge,
         .length = 65536},
        {.name = "far larger than the block", .file = {.good = 100000}, .result = FileRead::TooLarge,
         .length = 65536},
        {.name = "error on the byte after the block", .file = {.good = 65536, .failAfter = true},
         .result = FileRead::Failed, .length = 65536},
        {.name = "empty", .file = {.good = 0}, .result = FileRead::Failed, .length = 0},
        {.name = "error before any byte", .file = {.good = 0, .failAfter = true}, .result = FileRead::Failed,
         .length = 0},
        {.name = "error after some bytes", .file = {.good = 100, .failAfter = true}, .result = FileRead::Failed,
         .length = 100},
        {.name = "close fails", .file = {.good = 10, .closeFails = true}, .result = FileRead::CloseFailed,
         .length = 10},
        {.name = "error and close fails", .file = {.good = 10, .failAfter = true, .closeFails = true},
         .result = FileRead::Failed, .length = 10},
    };
    // The cases are written for a block of 65536 bytes.
    std::vector<unsigned char> block(DataBlockSize);
    // Each case is taken by value, so every iteration gets its own FakeFile with pos at 0. The
    // cookie points at that copy for as long as the iteration lasts.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // ReadDumpFile closes the stream itself, which is why a failing close can show up in its
        // result.
        std::FILE* file = openFake(c.file);
        ASSERT_NE(file, nullptr);
        // Seeding length with a non-zero value makes it visible when the reader leaves length
        // untouched, even in the cases that expect 0.
        std::uint32_t length = 12345;
        EXPECT_EQ(ReadDumpFile(file, block.data(), DataBlockSize, length), c.result);
        EXPECT_EQ(length, c.length);
    }
}

// Only one or more complete F0…F7 messages placed back to back pass. A stray byte before, between
// or after the messages fails, as does any status or real-time byte inside a message.
TEST(WholeSysExTest, TakesOnlyWholeMessagesBackToBack) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool whole;
    };
    const Case cases[] = {
        {"one message", {0xF0, 0x7D, 0x10, 0x7E, 0x00, 0x7F, 0xF7}, true},
        {"the shortest message", {0xF0, 0xF7}, true},
        {"several messages", join(join(sysex(100, 1, 0x01), sysex(3, 2)), sysex(5000, 3)), true},
        {"a whole block", sysex(65536), true},
        {"nothing", {}, false},
        {"no end", {0xF0, 0x7D, 0x10, 0x7E, 0x00}, false},
        {"no start", {0x7D, 0x10, 0x7E, 0xF7}, false},
        {"a byte before the first", {0x00, 0xF0, 0x7D, 0xF7}, false},
        {"a byte between two", {0xF0, 0x7D, 0xF7, 0x00, 0xF0, 0x7D, 0xF7}, false},
        {"a byte after the last", {0xF0, 0x7D, 0xF7, 0x7D}, false},
        {"a second start inside", {0xF0, 0x7D, 0xF0, 0x7D, 0xF7}, false},
        {"an end with no start", {0xF0, 0x7D, 0xF7, 0xF7}, false},
        {"a real-time byte inside", {0xF0, 0x7D, 0xF8, 0x10, 0xF7}, false},
        {"a status byte inside", {0xF0, 0x7D, 0x90, 0x40, 0x7F, 0xF7}, false},
        {"a note on and off", {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}, false},
        {"a system reset", {0xFF}, false},
        {"a picture", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, false},
        {"a dump cut inside a message", [] { Bytes cut = sysex(65537); cut.pop_back(); return cut; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsWholeSysEx(c.bytes.data(), c.bytes.size()), c.whole);
    }
}

// Combines the window fixture with a parameter from outcomes(); each row becomes one test.
class TransmitOutcome : public FlowTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(TransmitOutcome, ReportsAndCleansUp) {
    const Outcome& o = GetParam();
    // For portGone the simulator opens without error, because the failure comes from removing the
    // port after listing. openResult still drives the expected error box.
    const MMRESULT failsWith = o.portGone ? MMSYSERR_NOERROR : o.openResult;
    openWithPorts({{.name = "Sim In"}}, {{.name = "Sim Out", .openResult = failsWith, .openReason = o.openReason}});
    if (o.inChosen) choose(form->ComboBox2, 0);
    choose(form->ComboBox1, 0);
    if (o.stalled) sim.setOutputStalled(0, true);
    if (o.refusing) sim.setOutputRefusing(0, true);
    sim.setOutputWriteTime(0, std::chrono::milliseconds(o.writeMs));
    // Removing the port after the choices keeps it listed in the window while it no longer exists
    // in the simulator.
    if (o.portGone) sim.removeOutput(0);
    scriptDialogs();

    QString name;
    switch (o.answer) {
    case Outcome::Cancel: break;
    case Outcome::File: {
        name = path("dump.ZUX");
        ASSERT_TRUE(zuxtest::writeFile(name, o.content));
        break;
    }
    case Outcome::Missing: name = path("no such dump.ZUX"); break;
    case Outcome::Folder: name = dir.path(); break;
    }
    // For Cancel the name is empty, so the dialog gets no answer.
    if (!name.isEmpty()) openDialog->answer = name;
    if (o.noMemory) zuxtest::failNextBlockTakes(1);
    zuxtest::BoxSeen box;
    // The error box is answered only for rows whose open fails; no other row expects one.
    if (o.openResult != MMSYSERR_NOERROR) zuxtest::answerMessageBox(box);

    // No file may be open in the folder before the click, so the check after the click measures
    // only what the transmission left open.
    ASSERT_EQ(openFilesIn(dir.path()), 0);
    ASSERT_TRUE(form->Button1->isEnabled());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Disarmed straight after the click, so allocations in later checks and tests are not
    // affected.
    zuxtest::failNextBlockTakes(0);

    QStringList expected{"TRANSMIT:start"};
    // "%f" becomes the chosen path. For example, MissingFile expects "TRANSMIT:can not open the
    // file(<dir>/no such dump.ZUX)".
    for (const QString& line : o.lines) expected << QString(line).replace("%f", name);
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(openFilesIn(dir.path()), 0);  // the file is closed on every path
    EXPECT_EQ(sim.capturedBytes(0), Bytes(o.sent.begin(), o.sent.end()));
    EXPECT_FALSE(sim.outputOpen(0));
    if (o.openResult != MMSYSERR_NOERROR) {
        EXPECT_EQ(box.caption, "error");
        const QString reason = QString::fromUtf8(o.openReason);
        // The box text is the code's error text; when a reason is given, a newline and the reason
        // follow, for example "…\nALSA: Device or resource busy".
        EXPECT_EQ(box.text, errorTextOf(o.openResult) + (reason.isEmpty() ? "" : "\n" + reason));
    }
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_EQ(form->Button2->isEnabled(), o.inChosen);
    // The data buffer is released after every outcome, including the rows that fail before
    // sending.
    EXPECT_EQ(DataBuf, nullptr);
}

INSTANTIATE_TEST_SUITE_P(, TransmitOutcome, ::testing::ValuesIn(outcomes()), CaseName());

using TransmitTest = FlowTest;

// On the first click the dialog must offer both filters with the ZUX one selected. The callback
// switches to syx and types the file. On the second click the dialog is rejected after checking
// that it recalls both the syx filter and the file.
TEST_F(TransmitTest, TheRealDialogOffersBothFiltersAndRemembersTheLastChoice) {
    openWithOnePortEach(false, true);
    const QString file = path("song.syx");
    ASSERT_TRUE(zuxtest::writeFile(file, kDump));
    const QStringList filters{QString::fromUtf8("ZUXファイル (*.ZUX)"), QString::fromUtf8("syxファイル (*.syx)")};

    QStringList offered;
    QString firstFilter;
    zuxtest::whenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        offered = dialog->nameFilters();
        firstFilter = dialog->selectedNameFilter();
        dialog->selectNameFilter(filters[1]);
        zuxtest::typeIntoFileDialog(file);
    }, zuxtest::isFileDialog);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(offered, filters);
    EXPECT_EQ(firstFilter, filters[0]);
    EXPECT_EQ(log().last(), QStringLiteral("TRANSMIT:completed(9byte)"));
    EXPECT_EQ(sim.capturedBytes(0), Bytes(kDump.begin(), kDump.end()));

    QString againFilter;
    QStringList againFiles;
    zuxtest::whenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        againFilter = dialog->selectedNameFilter();
        againFiles = dialog->selectedFiles();
        dialog->reject();
    }, zuxtest::isFileDialog);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(againFilter, filters[1]);
    EXPECT_EQ(againFiles, QStringList{file});
    // Cancelling the second dialog appends exactly "start" and then "canceled".
    EXPECT_EQ(log().mid(log().size() - 2), (QStringList{"TRANSMIT:start", "TRANSMIT:canceled"}));
}

// "MIDI Mapper" is the last entry of the OUT list. Choosing it sets DevId to MIDI_MAPPER, and the
// bytes go to output 0 only.
TEST_F(TransmitTest, MidiMapperOpensTheFirstOutput) {
    openWithPorts({}, {{"Out A"}, {"Out B"}});
    const int mapper = form->ComboBox1->count() - 1;
    ASSERT_EQ(form->ComboBox1->itemText(mapper), "MIDI Mapper");
    choose(form->ComboBox1, mapper);
    scriptDialogs();
    const QString file = path("dump.ZUX");
    ASSERT_TRUE(zuxtest::writeFile(file, kDump));
    openDialog->answer = file;
    QTest::mouseClick(form->Button1, Qt::LeftButton);

    EXPECT_EQ(DevId, MIDI_MAPPER);
    EXPECT_EQ(sim.capturedBytes(0), Bytes(kDump.begin(), kDump.end()));
    EXPECT_TRUE(sim.capturedBytes(1).empty());
    EXPECT_FALSE(form->Button2->isEnabled());  // no input to receive from
}

// The port is stalled before the click, so the transmission waits there until the timer releases
// it.
TEST_F(TransmitTest, TheWindowKeepsWorkingWhileThePortIsBusy) {
    openWithOnePortEach(true, true);
    sim.setOutputStalled(0, true);
    scriptDialogs();
    const QString file = path("dump.ZUX");
    ASSERT_TRUE(zuxtest::writeFile(file, kDump));
    openDialog->answer = file;

    // Runs only if events are handled during the wait: once the transmission
    // is held up at the port, it looks at the cursor, then lets the port go on.
    bool busyCursor = false;
    QTimer heldUp;
    heldUp.setInterval(1);
    QObject::connect(&heldUp, &QTimer::timeout, [&] {
        // No write call yet means the transmission has not reached the port, so the timer keeps
        // polling every millisecond.
        if (sim.writeCalls(0) == 0) return;
        heldUp.stop();
        const QCursor* cursor = QApplication::overrideCursor();
        busyCursor = cursor && cursor->shape() == Qt::WaitCursor;
        sim.setOutputStalled(0, false);
    });
    heldUp.start();
    QTest::mouseClick(form->Button1, Qt::LeftButton);

    EXPECT_TRUE(busyCursor);
    // After the click returns, the wait cursor has been removed again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(log().last(), "TRANSMIT:completed(9byte)");
    EXPECT_EQ(sim.capturedBytes(0), Bytes(kDump.begin(), kDump.end()));
}

}  // namespace
}  // namespace zuxtest
