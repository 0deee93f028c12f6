// Input handles on simulated ports: what the callback is given for a byte
// stream, the header hand-backs, and the rules of the header calls.
#include <atomic>
#include <thread>

#include "engine/EngineTestSupport.h"
#include "midi/TransferState.h"

using namespace zuxtest;

namespace {

// The header size that every prepare, add-buffer and unprepare call passes; the rules test shows
// that one byte less is refused with MMSYSERR_INVALPARAM.
constexpr UINT kHdr = sizeof(MIDIHDR);

// Fixture with one simulated input port at device id 0 and a handle opened on it with a recording
// callback; headers added through queue are cleaned up by TearDown.
class MidiInputTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        sim.addInput({.name = "In"});
    }
    // Reset comes first because a header that is still queued makes unprepare and close give
    // MIDIERR_STILLPLAYING. Tests that close the handle themselves set it to null so that nothing
    // is done twice.
    void TearDown() override {
        if (handle) {
            midiInReset(handle);
            for (auto& h : headers) midiInUnprepareHeader(handle, &h->hdr, kHdr);
            EXPECT_MM(midiInClose(handle), MMSYSERR_NOERROR);
        }
        EngineTest::TearDown();
    }

    void open() {
        ASSERT_MM(midiInOpen(&handle, 0, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    }
    // Each Header lives in its own heap object, so the MIDIHDR reference returned here stays valid
    // when the vector grows; headers are queued in call order and are handed back in that order.
    MIDIHDR& queue(std::size_t size) {
        headers.push_back(std::make_unique<Header>(size));
        MIDIHDR& h = headers.back()->hdr;
        EXPECT_MM(midiInPrepareHeader(handle, &h, kHdr), MMSYSERR_NOERROR);
        EXPECT_MM(midiInAddBuffer(handle, &h, kHdr), MMSYSERR_NOERROR);
        return h;
    }
    // Handle calls run in order with the input, so once a no-op start has
    // returned, everything injected before it has been delivered.
    void drain() { ASSERT_MM(midiInStart(handle), MMSYSERR_NOERROR); }

    Recorder rec;
    HMIDIIN handle = nullptr;
    // Owns every header given to the handle, in queue order; TearDown and the flag checks walk
    // this list.
    std::vector<std::unique_ptr<Header>> headers;
};

struct StreamCase {
    const char* name;
    std::vector<std::size_t> headerSizes;
    std::vector<Bytes> chunks;  // an empty chunk stands for bytes lost upstream
    // Each long-data hand-back in order: the message (MIM_LONGDATA or MIM_LONGERROR) and the bytes
    // the header recorded.
    std::vector<std::pair<UINT, Bytes>> returns;
    // Packed short messages with the status in the low byte, so 0x90 0x3C 0x40 becomes 0x403C90.
    // In the running-status case, 0x3E 0x00 under 0x90 gives 0x003E90. 0xF2 then ends running
    // status, so the stray 0x03 is dropped, and 0xF6 alone gives 0xF6.
    std::vector<DWORD> shorts;
};

// In LongerThanBufferGoesOnInNext the ten bytes fill 4-byte headers as 4, 4 and 2.
// StatusByteInsideSysEx and NewF0InsideSysEx end the open message as MIM_LONGERROR with the bytes
// so far. With no header queued, the SysEx is dropped but the note still arrives.
const StreamCase kStreamCases[] = {
    {"OneChunk", {64}, {{0xF0, 0x7D, 0x10, 0x7E, 0x01, 0x02, 0xF7}},
     {{MIM_LONGDATA, {0xF0, 0x7D, 0x10, 0x7E, 0x01, 0x02, 0xF7}}}, {}},
    {"ByteByByte", {64}, {{0xF0}, {0x7D}, {0x10}, {0x7E}, {0x01}, {0xF7}},
     {{MIM_LONGDATA, {0xF0, 0x7D, 0x10, 0x7E, 0x01, 0xF7}}}, {}},
    {"TwoMessagesOneHeaderEach", {64, 64}, {{0xF0, 0x7D, 0x01, 0xF7, 0xF0, 0x7D, 0x02, 0xF7}},
     {{MIM_LONGDATA, {0xF0, 0x7D, 0x01, 0xF7}}, {MIM_LONGDATA, {0xF0, 0x7D, 0x02, 0xF7}}}, {}},
    {"LongerThanBufferGoesOnInNext", {4, 4, 4},
     {{0xF0, 0x7D, 0x10}, {0x7E, 0x01, 0x02}, {0x03, 0x04, 0x05}, {0xF7}},
     {{MIM_LONGDATA, {0xF0, 0x7D, 0x10, 0x7E}},
      {MIM_LONGDATA, {0x01, 0x02, 0x03, 0x04}},
      {MIM_LONGDATA, {0x05, 0xF7}}},
     {}},
    {"EndsExactlyAtBufferEnd", {4, 4}, {{0xF0, 0x01, 0x02, 0xF7}},
     {{MIM_LONGDATA, {0xF0, 0x01, 0x02, 0xF7}}}, {}},
    {"RealTimeInsideSysEx", {64}, {{0xF0, 0x7D, 0xF8, 0x10, 0xFE}, {0x7E, 0xFF, 0xF7}},
     {{MIM_LONGDATA, {0xF0, 0x7D, 0x10, 0x7E, 0xF7}}}, {0xF8, 0xFE, 0xFF}},
    {"StatusByteInsideSysEx", {64, 64}, {{0xF0, 0x7D, 0x10, 0x90, 0x3C, 0x40}},
     {{MIM_LONGERROR, {0xF0, 0x7D, 0x10}}}, {0x403C90}},
    {"NewF0InsideSysEx", {64, 64}, {{0xF0, 0x01, 0xF0, 0x02, 0xF7}},
     {{MIM_LONGERROR, {0xF0, 0x01}}, {MIM_LONGDATA, {0xF0, 0x02, 0xF7}}}, {}},
    {"NoHeaderQueued", {}, {{0xF0, 0x7D, 0x10, 0xF7, 0x90, 0x3C, 0x40}}, {}, {0x403C90}},
    {"DataLostInsideSysEx", {64, 64}, {{0xF0, 0x7D, 0x10}, {}, {0x11, 0x12, 0xF7, 0xF0, 0x01, 0xF7}},
     {{MIM_LONGERROR, {0xF0, 0x7D, 0x10}}, {MIM_LONGDATA, {0xF0, 0x01, 0xF7}}}, {}},
    // A whole message may have been lost: the header waiting for it is damaged.
    {"DataLostBetweenMessages", {64, 64}, {{0xF0, 0x01, 0xF7}, {}, {0xF0, 0x02, 0xF7}},
     {{MIM_LONGDATA, {0xF0, 0x01, 0xF7}}, {MIM_LONGERROR, {}}}, {}},
    {"ShortMessagesAndRunningStatus", {},
     {{0x90, 0x3C, 0x40, 0x3E}, {0x00, 0xC0, 0x05, 0x06, 0xF2, 0x01, 0x02, 0x03, 0xF6}},
     {}, {0x403C90, 0x003E90, 0x05C0, 0x06C0, 0x0201F2, 0xF6}},
    {"SysExEndsRunningStatus", {64}, {{0x90, 0x3C, 0x40, 0xF0, 0x01, 0xF7, 0x3E, 0x40}},
     {{MIM_LONGDATA, {0xF0, 0x01, 0xF7}}}, {0x403C90}},
};

class StreamTest : public MidiInputTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, DeliversWhatTheStreamHolds) {
    const StreamCase& c = GetParam();
    open();
    for (std::size_t size : c.headerSizes) queue(size);
    // The start comes before any injection because bytes arriving before the first start are
    // dropped (see BytesBeforeStartAreDropped).
    ASSERT_MM(midiInStart(handle), MMSYSERR_NOERROR);
    for (const Bytes& chunk : c.chunks)
        ASSERT_TRUE(chunk.empty() ? sim.injectDataLost(0) : sim.inject(0, chunk));
    drain();

    EXPECT_EQ(rec.returns(), c.returns);
    EXPECT_EQ(rec.shortMessages(), c.shorts);
    // Handed-back headers are done and out of the queue; the rest wait.
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const DWORD flags = MidiHdrFlags(headers[i]->hdr);
        // Hand-backs follow queue order, so the first returns.size() headers are the ones given
        // back, for example one of the two in StatusByteInsideSysEx.
        const bool back = i < c.returns.size();
        EXPECT_EQ(bool(flags & MHDR_DONE), back) << "header " << i;
        EXPECT_EQ(bool(flags & MHDR_INQUEUE), !back) << "header " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Input, StreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiInputTest, OpenAndCloseAreAnnouncedAndNothingFollowsTheClose) {
    open();
    // MIM_OPEN is awaited before data is sent, so the count of three below cannot include an open
    // that is still on its way.
    ASSERT_TRUE(waitFor([&] { return rec.count() >= 1; }));
    ASSERT_MM(midiInStart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(sim.inject(0, {0x90, 0x3C, 0x40}));
    // No drain before the close; the MIM_DATA expected below shows that close still delivers what
    // came in before it.
    ASSERT_MM(midiInClose(handle), MMSYSERR_NOERROR);
    const HMIDIIN closed = handle;
    handle = nullptr;

    const auto events = rec.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.front().message, MIM_OPEN);
    EXPECT_EQ(events[1].message, MIM_DATA);
    EXPECT_EQ(events.back().message, MIM_CLOSE);
    EXPECT_FALSE(sim.inputOpen(0));
    // A closed port takes no more input, and its old handle value is no longer accepted.
    EXPECT_FALSE(sim.inject(0, {0x90, 0x3C, 0x40}));
    EXPECT_MM(midiInStart(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(rec.count(), 3u);
}

TEST_F(MidiInputTest, NoCallbackAfterCloseWhileInputKeepsComing) {
    open();
    midiInStart(handle);
    std::atomic<bool> quit{false};
    // Injects note-ons and clock bytes without pause so that input is still arriving while the
    // close runs.
    std::thread feeder([&] {
        while (!quit) sim.inject(0, {0x90, 0x3C, 0x40, 0xF8});
    });
    ASSERT_TRUE(waitFor([&] { return rec.of(MIM_DATA).size() > 100; }));
    ASSERT_MM(midiInClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;
    // Taken right after close returns; any later callback would raise the count before the feeder
    // is joined.
    const std::size_t atClose = rec.count();
    quit = true;
    feeder.join();
    EXPECT_EQ(rec.count(), atClose);
    EXPECT_EQ(rec.events().back().message, MIM_CLOSE);
}

// A system may learn of a loss only after later bytes came through: every
// loss is told, also with no SysEx under way and after a stop, but none
// before input was first started.
TEST_F(MidiInputTest, EveryLossIsToldFromTheFirstStartUntilClose) {
    open();
    // A loss before the first start; the stop then acts as a barrier, so the empty check below
    // sees its effect.
    ASSERT_TRUE(sim.injectDataLost(0));
    ASSERT_MM(midiInStop(handle), MMSYSERR_NOERROR);  // runs after what came before it
    EXPECT_TRUE(rec.of(MIM_DATALOST).empty());

    queue(64);
    ASSERT_MM(midiInStart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(sim.inject(0, {0xF0, 0x7D, 0xF7}));
    // The loss comes between messages, and the only header was already used, so it is told as
    // MIM_DATALOST with no MIM_LONGERROR hand-back.
    ASSERT_TRUE(sim.injectDataLost(0));
    ASSERT_MM(midiInStop(handle), MMSYSERR_NOERROR);
    // The loss after the stop is still told, which makes two in all.
    ASSERT_TRUE(sim.injectDataLost(0));
    ASSERT_MM(midiInClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;

    EXPECT_EQ(rec.returns(), (std::vector<std::pair<UINT, Bytes>>{{MIM_LONGDATA, {0xF0, 0x7D, 0xF7}}}));
    EXPECT_EQ(rec.of(MIM_DATALOST).size(), 2u);
}

// A port that goes away says so once, in order with its input; the queued
// header stays queued, so the teardown's reset hands it back as usual.
TEST_F(MidiInputTest, APortThatGoesAwaySaysSoOnce) {
    open();
    MIDIHDR& h = queue(64);
    midiInStart(handle);
    sim.inject(0, {0xF0, 0x7D, 0x10});
    sim.removeInput(0);
    // The drain still succeeds on a handle whose port is gone.
    drain();
    const auto events = rec.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, MIM_PORTGONE);
    EXPECT_EQ(rec.of(MIM_PORTGONE).size(), 1u);
    EXPECT_TRUE(rec.returns().empty());
    EXPECT_TRUE(MidiHdrFlags(h) & MHDR_INQUEUE);
    // Only this reset hands back the partial SysEx, and as MIM_LONGDATA, not as an error.
    ASSERT_MM(midiInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(rec.returns(), (std::vector<std::pair<UINT, Bytes>>{{MIM_LONGDATA, {0xF0, 0x7D, 0x10}}}));
}

TEST_F(MidiInputTest, CallbacksRunOnTheEngineThread) {
    open();
    queue(64);
    midiInStart(handle);
    sim.inject(0, {0xF0, 0x01, 0xF7});
    drain();
    // Each recorded event's thread is compared with the test thread, which only injects.
    for (const Event& e : rec.events()) EXPECT_NE(e.thread, std::this_thread::get_id());
}

TEST_F(MidiInputTest, BytesBeforeStartAreDropped) {
    open();
    queue(64);
    // Neither the SysEx nor the note is taken before the start, so the header stays free for the
    // message that comes after it.
    ASSERT_TRUE(sim.inject(0, {0xF0, 0x7D, 0x01, 0xF7, 0x90, 0x3C, 0x40}));
    ASSERT_MM(midiInStart(handle), MMSYSERR_NOERROR);
    ASSERT_TRUE(sim.inject(0, {0xF0, 0x7D, 0x02, 0xF7}));
    drain();
    EXPECT_EQ(rec.returns(), (std::vector<std::pair<UINT, Bytes>>{{MIM_LONGDATA, {0xF0, 0x7D, 0x02, 0xF7}}}));
    EXPECT_TRUE(rec.shortMessages().empty());
}

TEST_F(MidiInputTest, StopHandsBackOnlyAPartlyFilledHeader) {
    open();
    MIDIHDR& first = queue(64);
    queue(64);
    midiInStart(handle);
    sim.inject(0, {0xF0, 0x7D, 0x10});
    ASSERT_MM(midiInStop(handle), MMSYSERR_NOERROR);
    // Back before the call returned; the empty second header stays queued.
    EXPECT_EQ(rec.returns(), (std::vector<std::pair<UINT, Bytes>>{{MIM_LONGDATA, {0xF0, 0x7D, 0x10}}}));
    EXPECT_TRUE(MidiHdrFlags(first) & MHDR_DONE);
    // A second stop has no partial header left to hand back, so the count stays at one.
    EXPECT_MM(midiInStop(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(rec.returns().size(), 1u);
    // Stopped input takes nothing.
    sim.inject(0, {0x11, 0xF7, 0xF0, 0x01, 0xF7});
    // This stop is a barrier for the injection above; if those bytes had been taken, the complete
    // F0 01 F7 would have filled the second header.
    EXPECT_MM(midiInStop(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(rec.returns().size(), 1u);
}

TEST_F(MidiInputTest, ResetHandsBackEveryQueuedHeaderBeforeReturning) {
    open();
    queue(64);
    queue(64);
    queue(64);
    midiInStart(handle);
    sim.inject(0, {0xF0, 0x7D});
    ASSERT_MM(midiInReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(rec.returns(), (std::vector<std::pair<UINT, Bytes>>{
                                 {MIM_LONGDATA, {0xF0, 0x7D}}, {MIM_LONGDATA, {}}, {MIM_LONGDATA, {}}}));
    for (auto& h : headers) {
        EXPECT_EQ(MidiHdrFlags(h->hdr), MHDR_DONE | MHDR_PREPARED);
        EXPECT_MM(midiInUnprepareHeader(handle, &h->hdr, kHdr), MMSYSERR_NOERROR);
    }
}

TEST_F(MidiInputTest, HeaderRulesGiveStillPlayingAndUnprepared) {
    open();
    Header loose(64);
    // A header that was never prepared cannot be added.
    EXPECT_MM(midiInAddBuffer(handle, &loose.hdr, kHdr), MIDIERR_UNPREPARED);

    MIDIHDR& queued = queue(64);
    EXPECT_MM(midiInAddBuffer(handle, &queued, kHdr), MIDIERR_STILLPLAYING);
    EXPECT_MM(midiInUnprepareHeader(handle, &queued, kHdr), MIDIERR_STILLPLAYING);
    // The refused close leaves the port open on the simulated side.
    EXPECT_MM(midiInClose(handle), MIDIERR_STILLPLAYING);
    EXPECT_TRUE(sim.inputOpen(0));
    // Preparing again is a harmless no-op, even while queued.
    EXPECT_MM(midiInPrepareHeader(handle, &queued, kHdr), MMSYSERR_NOERROR);

    midiInReset(handle);
    EXPECT_MM(midiInUnprepareHeader(handle, &queued, kHdr), MMSYSERR_NOERROR);
    // Once unprepared, a header needs preparing again before it can be queued.
    EXPECT_MM(midiInAddBuffer(handle, &queued, kHdr), MIDIERR_UNPREPARED);
    EXPECT_MM(midiInClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;
}

// The callback queues the header again from inside the call, as MidiInProc does.
TEST_F(MidiInputTest, CallbackQueuesTheHeaderAgain) {
    Bytes collected;
    // Runs for each callback; on MIM_LONGDATA it keeps the recorded bytes and gives the same
    // header straight back to the handle.
    rec.onCall = [&](HMIDIIN h, UINT message, MIDIHDR* hdr) {
        if (message != MIM_LONGDATA) return;
        collected.insert(collected.end(), hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
        midiInPrepareHeader(h, hdr, kHdr);
        midiInAddBuffer(h, hdr, kHdr);
    };
    open();
    queue(4);
    midiInStart(handle);
    sim.inject(0, {0xF0, 0x7D, 0x10, 0x7E, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0xF7});
    drain();
    // The single 4-byte header is used three times: F0 7D 10 7E, then 01 02 F7, then F0 03 F7,
    // because a new message starts in a fresh hand-back.
    EXPECT_EQ(collected, (Bytes{0xF0, 0x7D, 0x10, 0x7E, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0xF7}));
    EXPECT_EQ(rec.of(MIM_LONGDATA).size(), 3u);
    EXPECT_TRUE(MidiHdrFlags(headers[0]->hdr) & MHDR_INQUEUE);
    // While set, the callback would queue the header again when the reset hands it back as
    // MIM_LONGDATA.
    rec.onCall = nullptr;  // so the reset at the end takes it back for good
}

TEST_F(MidiInputTest, CallbackNullStillTakesInput) {
    // No callback is given, yet headers are still filled and marked done.
    ASSERT_MM(midiInOpen(&handle, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    MIDIHDR& h = queue(8);
    midiInStart(handle);
    sim.inject(0, {0xF0, 0x01, 0xF7});
    drain();
    EXPECT_EQ(h.dwBytesRecorded, 3u);
    EXPECT_TRUE(MidiHdrFlags(h) & MHDR_DONE);
}

TEST_F(MidiInputTest, BadArgumentsAreRefused) {
    // Device id 1 refuses to open with MMSYSERR_ALLOCATED, so with "In" at id 0 there are two
    // inputs and id 2 is out of range.
    sim.addInput({.name = "Busy", .openResult = MMSYSERR_ALLOCATED});
    auto proc = rec.proc();
    HMIDIIN h = nullptr;
    EXPECT_MM(midiInOpen(nullptr, 0, proc, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_MM(midiInOpen(&h, 2, proc, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_MM(midiInOpen(&h, MIDI_MAPPER, proc, 0, CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    // 0x50000 is not an accepted callback flag; the next line pairs CALLBACK_FUNCTION with no
    // function.
    EXPECT_MM(midiInOpen(&h, 0, proc, 0, 0x50000), MMSYSERR_INVALFLAG);
    EXPECT_MM(midiInOpen(&h, 0, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_MM(midiInOpen(&h, 1, proc, 0, CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    // The failed opens leave the handle null and fire no callback.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(rec.count(), 0u);

    open();
    HMIDIIN second = nullptr;
    // Port 0 is already open, so a second open of it is refused.
    EXPECT_MM(midiInOpen(&second, 0, proc, 0, CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);

    Header hdr(16);
    // An address that was never returned by an open, so every call on it must be refused.
    const HMIDIIN bogus = reinterpret_cast<HMIDIIN>(&hdr);
    EXPECT_MM(midiInPrepareHeader(bogus, &hdr.hdr, kHdr), MMSYSERR_INVALHANDLE);
    EXPECT_MM(midiInAddBuffer(bogus, &hdr.hdr, kHdr), MMSYSERR_INVALHANDLE);
    EXPECT_MM(midiInStart(nullptr), MMSYSERR_INVALHANDLE);
    EXPECT_MM(midiInStop(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_MM(midiInReset(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_MM(midiInClose(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_MM(midiInPrepareHeader(handle, nullptr, kHdr), MMSYSERR_INVALPARAM);
    EXPECT_MM(midiInPrepareHeader(handle, &hdr.hdr, kHdr - 1), MMSYSERR_INVALPARAM);
    EXPECT_MM(midiInAddBuffer(handle, &hdr.hdr, 0), MMSYSERR_INVALPARAM);
    Header empty(16);
    // A header whose buffer length is zero cannot be prepared.
    empty.hdr.dwBufferLength = 0;
    EXPECT_MM(midiInPrepareHeader(handle, &empty.hdr, kHdr), MMSYSERR_INVALPARAM);
}

}  // namespace
