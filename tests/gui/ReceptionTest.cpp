// Receiving a dump: the courses a reception can take, on a simulated input.
#include <chrono>
#include <thread>

#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include "receive/Reception.h"
#include "gui/FlowFixture.h"
#include "support/Wait.h"

namespace zuxtest {
namespace {

// Copies bytes [from, to) of b; to must not exceed b.size().
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// A seven-byte SysEx with 0x7E at index 3, the same byte the StaleMarker step writes into
// DataBuf[3].
const Bytes kMarkerDump = {0xF0, 0x7D, 0x10, 0x7E, 0x01, 0x02, 0xF7};

struct Step {
    // AwaitReturns waits, without letting a tick run, until the callback has
    // handled `returns` long-data returns. Ticks: three ticks look at the
    // dump so far and end nothing. LoseBytes: the system lost bytes at this
    // point; RemovePort: the port goes away (unplugged).
    enum Kind { Inject, AwaitReturns, Stop, Ticks, StaleMarker, LoseBytes, RemovePort } kind;
    // Only Inject reads bytes, and only AwaitReturns reads returns.
    Bytes bytes = {};
    int returns = 0;
};

// How a course must end: saved to a file, canceled by STOP, ended by lost bytes, or ended by the
// removed input port.
enum class Ends { Saved, Canceled, DataLost, PortLost };

struct Course {
    const char* name;
    std::vector<Step> steps;
    Ends ends = Ends::Saved;
    // After the end these are compared with LongDataCount, DataLen and the bytes seen at save.
    std::int32_t longDataCount = 0;
    Bytes data = {};  // what DataBuf ends with, and the saved file
    bool overflow = false;
    // Chooses an output or not, which decides whether TRANSMIT is enabled once the reception is
    // over.
    bool outChosen = true;
};

// sysex(n, ...) gives n bytes. kHuge exceeds the 65536-byte block and kWhole fills it exactly.
// kLarge plus kRest, 70000 bytes together, overflow it only on the second return.
const Bytes kFirst = sysex(20, 1, 0x01);
const Bytes kSecond = sysex(30, 1, 0x02);
const Bytes kHuge = sysex(70000, 1, 0x01);
const Bytes kWhole = sysex(65536, 1, 0x01);
const Bytes kLarge = sysex(40000, 1, 0x01);
const Bytes kRest = sysex(30000, 1, 0x02);

std::vector<Course> courses() {
    using S = Step;
    // Opens a SysEx that a status byte 0x90 interrupts before any F7.
    const Bytes broken = {0xF0, 0x7D, 0x10, 0x01, 0x02, 0x90, 0x3C, 0x7F};
    // In the overflow courses, DataLen stops at 65536 and the expected data is the first 65536
    // bytes of what was sent.
    return {
        {.name = "marker in the first return", .steps = {{S::Inject, kMarkerDump}}, .longDataCount = 1,
         .data = kMarkerDump},
        {.name = "marker dump split over chunks",
         .steps = {{S::Inject, slice(kMarkerDump, 0, 2)}, {S::Ticks}, {S::Inject, slice(kMarkerDump, 2, 7)}},
         .longDataCount = 1, .data = kMarkerDump, .outChosen = false},
        {.name = "two returns", .steps = {{S::Inject, kFirst}, {S::Inject, kSecond}}, .longDataCount = 3,
         .data = join(kFirst, kSecond)},
        {.name = "three bytes over a stale marker",
         .steps = {{S::StaleMarker}, {S::Inject, {0xF0, 0x7D, 0xF7}}, {S::Ticks}, {S::Inject, kFirst}},
         .longDataCount = 3, .data = join({0xF0, 0x7D, 0xF7}, kFirst), .outChosen = false},
        {.name = "short messages and real-time bytes",
         .steps = {{S::Inject, {0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00, 0xF8, 0xFE}},
                   {S::Inject, {0xF0, 0x7D, 0x10, 0xF8, 0x7E, 0xFE, 0x01, 0xF7}}},
         .longDataCount = 1, .data = {0xF0, 0x7D, 0x10, 0x7E, 0x01, 0xF7}},
        // The reset hands the empty header back.
        {.name = "STOP before any byte", .steps = {{S::Stop}}, .ends = Ends::Canceled, .longDataCount = 1},
        {.name = "STOP after a complete dump",
         .steps = {{S::Inject, kMarkerDump}, {.kind = S::AwaitReturns, .returns = 1}, {S::Stop}}, .ends = Ends::Canceled,
         .longDataCount = 1, .data = kMarkerDump, .outChosen = false},
        // A damaged buffer is not queued again: waiting on would wait for ever.
        {.name = "a broken SysEx ends it: data lost",
         .steps = {{S::Inject, broken}}, .ends = Ends::DataLost},
        {.name = "bytes lost inside the dump end it: data lost",
         .steps = {{S::Inject, slice(kFirst, 0, 8)}, {S::LoseBytes}, {S::Inject, slice(kFirst, 8, 20)}},
         .ends = Ends::DataLost},
        // They may have been a whole message of the dump.
        {.name = "bytes lost between the two messages end it too",
         .steps = {{S::Inject, kFirst}, {.kind = S::AwaitReturns, .returns = 1}, {S::LoseBytes}, {S::Inject, kSecond}},
         .ends = Ends::DataLost, .longDataCount = 1, .data = kFirst},
        // JACK tells a missed cycle late, after the bytes that followed it.
        {.name = "a loss told after the last message came back ends it too",
         .steps = {{S::Inject, kMarkerDump}, {.kind = S::AwaitReturns, .returns = 1}, {S::LoseBytes}},
         .ends = Ends::DataLost, .longDataCount = 1, .data = kMarkerDump},
        {.name = "STOP wins over lost bytes",
         .steps = {{S::Inject, broken}, {S::Stop}}, .ends = Ends::Canceled},
        // The teardown hands back what the header holds; it is not saved.
        {.name = "the port goes away mid-dump",
         .steps = {{S::Inject, kFirst}, {S::Inject, slice(kSecond, 0, 10)}, {S::RemovePort}},
         .ends = Ends::PortLost, .longDataCount = 2, .data = join(kFirst, slice(kSecond, 0, 10))},
        {.name = "the port goes away after the dump was complete",
         .steps = {{S::Inject, kMarkerDump}, {.kind = S::AwaitReturns, .returns = 1}, {S::RemovePort}}, .longDataCount = 1,
         .data = kMarkerDump},
        {.name = "a SysEx longer than the block", .steps = {{S::Inject, kHuge}}, .longDataCount = 1,
         .data = slice(kHuge, 0, 65536), .overflow = true},
        {.name = "a SysEx that fills the block exactly", .steps = {{S::Inject, kWhole}}, .longDataCount = 1,
         .data = kWhole},
        {.name = "a second return that does not fit", .steps = {{S::Inject, kLarge}, {S::Inject, kRest}},
         .longDataCount = 2, .data = slice(join(kLarge, kRest), 0, 65536), .overflow = true, .outChosen = false},
    };
}

class ReceptionTest : public FlowTest {
protected:
    void clickReceive() {
        // A click on a disabled button would do nothing, so the check turns that into a failure
        // here.
        ASSERT_TRUE(form->Button2->isEnabled());
        QTest::mouseClick(form->Button2, Qt::LeftButton);
    }
    // Without running the event loop, so no tick comes between.
    static bool awaitReturns(int returns) {
        // LongDataCount is read with load because the callback side updates it.
        return waitFor([&] { return LongDataCount.load() >= returns; }, std::chrono::seconds(10));
    }
    // Until Timer1 has ticked `count` more times; false when it stopped
    // first, that is when a tick ended the reception.
    bool awaitTicks(QSignalSpy& ticks, int count) {
        // The target counts from the ticks already recorded. With 5 seen and count 3, the wait
        // ends at 8, or earlier if Timer1 stops, and then the final comparison gives false.
        const qsizetype until = ticks.count() + count;
        return QTest::qWaitFor([&] { return ticks.count() >= until || !form->Timer1->isActive(); }, 10000) &&
               ticks.count() >= until;
    }
    // The state after any ending. TRANSMIT is enabled only when an output was chosen; the buffer
    // is freed and the input closed.
    void expectIdleControls(bool outChosen) {
        EXPECT_FALSE(form->Timer1->isActive());
        EXPECT_FALSE(form->BitBtn1->isEnabled());
        EXPECT_TRUE(form->Button2->isEnabled());
        EXPECT_TRUE(form->Button3->isEnabled());
        EXPECT_EQ(form->Button1->isEnabled(), outChosen);
        EXPECT_EQ(DataBuf, nullptr);
        EXPECT_FALSE(sim.inputOpen(0));
    }
};

class ReceptionCourse : public ReceptionTest, public ::testing::WithParamInterface<Course> {};

void PrintTo(const Course& course, std::ostream* os) { *os << course.name; }

TEST_P(ReceptionCourse, EndsAsExpected) {
    const Course& course = GetParam();
    openWithOnePortEach(true, course.outChosen);
    scriptDialogs();
    const QString file = path("dump.ZUX");
    saveDialog->answer = file;
    Bytes dataAtSave;
    // DataBuf is copied inside the dialog, while it still exists; once the reception ends it must
    // be null.
    saveDialog->onExecute = [&] { dataAtSave.assign(DataBuf, DataBuf + DataLen.load()); };
    // Created before RECEIVE so that every tick of Timer1 is recorded.
    QSignalSpy ticks(form->Timer1, &QTimer::timeout);

    clickReceive();
    EXPECT_EQ(log(), QStringList{"RECEIVE:waiting"});
    // While waiting, the timer runs and STOP is the only one of the four buttons enabled.
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->BitBtn1->isEnabled());
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_FALSE(form->Button3->isEnabled());

    for (const Step& step : course.steps) {
        switch (step.kind) {
        case Step::Inject: EXPECT_TRUE(sim.inject(0, step.bytes)); break;
        case Step::AwaitReturns: ASSERT_TRUE(awaitReturns(step.returns)); break;
        case Step::Stop: QTest::mouseClick(form->BitBtn1, Qt::LeftButton); break;
        case Step::Ticks: EXPECT_TRUE(awaitTicks(ticks, 3)) << "a tick ended it early"; break;
        // Writes into the buffer the reception is filling, before any byte has come.
        case Step::StaleMarker: DataBuf[3] = 0x7E; break;
        case Step::LoseBytes: EXPECT_TRUE(sim.injectDataLost(0)); break;
        case Step::RemovePort: sim.removeInput(0); break;
        }
    }
    ASSERT_TRUE(waitEnded());

    EXPECT_EQ(LongDataCount.load(), course.longDataCount);
    EXPECT_EQ(DataLen.load(), course.data.size());
    QStringList expected{"RECEIVE:waiting"};
    // Any ending but Saved shows no save dialog and writes no file. StopRequest is 1 only for
    // Canceled.
    if (course.ends != Ends::Saved) {
        expected << (course.ends == Ends::Canceled   ? "RECEIVE:canceled"
                     : course.ends == Ends::DataLost ? "RECEIVE:data was lost, try again"
                                                     : "RECEIVE:the port was lost");
        EXPECT_EQ(saveDialog->shown, 0);
        EXPECT_EQ(StopRequest.load(), course.ends == Ends::Canceled ? 1 : 0);
        EXPECT_FALSE(QFile::exists(file));
    } else {
        // An overflow is logged before the completed line, whose size is already cut to the block.
        if (course.overflow) expected << "RECEIVE:overflow(cut at 65536byte)";
        expected << QStringLiteral("RECEIVE:completed(%1byte)").arg(course.data.size())
                 << "RECEIVE:saved(" + file + ")";
        EXPECT_EQ(dataAtSave, course.data);
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray content = saved.readAll();
        EXPECT_EQ(Bytes(content.begin(), content.end()), course.data);
    }
    EXPECT_EQ(log(), expected);
    expectIdleControls(course.outChosen);
}

INSTANTIATE_TEST_SUITE_P(, ReceptionCourse, ::testing::ValuesIn(courses()), CaseName());

TEST_F(ReceptionTest, FailedOpenShowsTheErrorAndChangesNothing) {
    // The input's open returns ALLOCATED. The box must show that code's error text, and nothing is
    // logged or left allocated.
    openWithPorts({{.name = "Busy In", .openResult = MMSYSERR_ALLOCATED}}, {{.name = "Sim Out"}});
    choose(form->ComboBox2, 0);
    zuxtest::BoxSeen box;
    zuxtest::answerMessageBox(box);
    clickReceive();

    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.caption, "error");
    EXPECT_EQ(box.text, errorTextOf(MMSYSERR_ALLOCATED));
    EXPECT_FALSE(box.text.isEmpty());
    EXPECT_EQ(log(), QStringList{});
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->BitBtn1->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(zuxtest::liveBlocks(), 0);

    // RECEIVE stays usable: a further click tries again.
    box = {};
    // Resets the record so the second click must show the box again.
    zuxtest::answerMessageBox(box);
    clickReceive();
    EXPECT_TRUE(box.shown);
}

// Unplugged after the window listed it: the ID must not open another port.
TEST_F(ReceptionTest, APortGoneSinceListedIsReportedAndNothingElseOpens) {
    // ID 0 was In A when the window listed it. After In A is removed a recount would make In B ID
    // 0, yet In B must stay closed.
    openWithPorts({{.name = "In A"}, {.name = "In B"}}, {{.name = "Sim Out"}});
    choose(form->ComboBox2, 0);
    sim.removeInput(0);
    zuxtest::BoxSeen box;
    zuxtest::answerMessageBox(box);
    clickReceive();

    EXPECT_EQ(box.caption, "error");
    EXPECT_EQ(box.text, "The MIDI port is no longer available.");
    EXPECT_FALSE(sim.inputOpen(1));
    EXPECT_EQ(log(), QStringList{});
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
}

TEST_F(ReceptionTest, NoMemoryClosesThePortAgain) {
    openWithOnePortEach(true, false);
    // The reception's first block allocation fails after the input is open, so the input must be
    // closed again; the count is then reset to 0.
    zuxtest::failNextBlockTakes(1);
    zuxtest::BoxSeen box;
    zuxtest::answerMessageBox(box);
    clickReceive();
    zuxtest::failNextBlockTakes(0);

    EXPECT_EQ(box.caption, "error");
    EXPECT_EQ(box.text, errorTextOf(MMSYSERR_NOMEM));
    EXPECT_FALSE(sim.inputOpen(0));
    EXPECT_EQ(log(), QStringList{});
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(DataBuf, nullptr);
    EXPECT_EQ(zuxtest::liveBlocks(), 0);
}

TEST_F(ReceptionTest, ListChangesDuringAReceptionEnableNothing) {
    openWithPorts({{.name = "In A"}, {.name = "In B"}}, {{.name = "Out A"}});
    choose(form->ComboBox2, 0);
    clickReceive();

    // While receiving, new choices in both lists must not re-enable TRANSMIT or RECEIVE.
    choose(form->ComboBox2, 1);
    choose(form->ComboBox1, 0);
    choose(form->ComboBox1, 1);
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button2->isEnabled());

    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(log().last(), "RECEIVE:canceled");
    expectIdleControls(true);
    // The port that was opened is the one chosen when RECEIVE was clicked.
    EXPECT_FALSE(sim.inputOpen(1));
}

TEST_F(ReceptionTest, ADumpCompletingUnderTheAboutBoxIsStillSaved) {
    openWithOnePortEach();
    scriptDialogs();
    saveDialog->answer = path("about.ZUX");
    clickReceive();

    zuxtest::BoxSeen about;
    // Runs while the About box is open: the dump arrives and the save dialog must appear before
    // the box returns.
    zuxtest::answerMessageBox(about, [&] {
        sim.inject(0, kMarkerDump);
        EXPECT_TRUE(QTest::qWaitFor([&] { return saveDialog->shown > 0; }, 10000));
    });
    form->About1->trigger();

    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(about.caption, "about");
    EXPECT_EQ(saveDialog->shown, 1);
    EXPECT_EQ(log().last(), "RECEIVE:saved(" + path("about.ZUX") + ")");
}

TEST_F(ReceptionTest, TheNextReceptionStartsAfresh) {
    openWithOnePortEach();
    scriptDialogs();
    saveDialog->answer = path("second.ZUX");
    clickReceive();
    // A first reception overflows and is stopped. The second must start without its count, stop
    // request or log state.
    ASSERT_TRUE(sim.inject(0, kHuge));  // cut, counted, then stopped
    ASSERT_TRUE(awaitReturns(1));
    QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(waitEnded());

    clickReceive();
    ASSERT_TRUE(sim.inject(0, kMarkerDump));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(log(), (QStringList{"RECEIVE:waiting", "RECEIVE:canceled", "RECEIVE:waiting",
                                  "RECEIVE:completed(7byte)", "RECEIVE:saved(" + path("second.ZUX") + ")"}));
    // Only the second reception's single return is counted, and StopRequest is back to 0.
    EXPECT_EQ(LongDataCount.load(), 1);
    EXPECT_EQ(StopRequest.load(), 0);
}

TEST_F(ReceptionTest, ClosingTheWindowEndsTheReceptionWithoutSaving) {
    openWithOnePortEach();
    scriptDialogs();
    saveDialog->answer = path("never.ZUX");
    clickReceive();
    sim.inject(0, slice(kFirst, 0, 10));  // a dump under way

    // What start-up does once the window is closed; a second call finds
    // nothing left to end.
    form->close();
    EndReceptionOnExit();
    EndReceptionOnExit();

    // The exit path closed the input and freed the buffer and every block.
    EXPECT_FALSE(sim.inputOpen(0));
    EXPECT_EQ(DataBuf, nullptr);
    EXPECT_EQ(zuxtest::liveBlocks(), 0);
    // No tick comes any more: a timer started now for twice Timer1's interval
    // fires after any tick that was due.
    EXPECT_FALSE(form->Timer1->isActive());
    QSignalSpy ticks(form->Timer1, &QTimer::timeout);
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy laterFired(&later, &QTimer::timeout);
    later.start(2 * form->Timer1->interval());
    // wait runs the event loop, which gives Timer1 every chance to tick.
    ASSERT_TRUE(laterFired.wait());
    EXPECT_EQ(ticks.count(), 0);
    EXPECT_EQ(saveDialog->shown, 0);
    // Closing logged no cancel and no save; only the waiting line remains.
    EXPECT_EQ(log(), QStringList{"RECEIVE:waiting"});
    EXPECT_FALSE(QFile::exists(path("never.ZUX")));
}

}  // namespace
}  // namespace zuxtest
