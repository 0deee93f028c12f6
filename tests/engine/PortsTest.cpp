// Device IDs over several transports, what an ID opens once ports come and
// go, capability records and error texts.
#include <cstring>
#include <set>
#include <string>

#include "engine/EngineTestSupport.h"
#include "midi/transports/JackBridges.h"

using namespace zuxtest;

namespace {

// Returns the name an input ID reports. A failed query is recorded as a test failure tagged with
// the ID, and the name then comes from a record that started zeroed.
std::string inName(UINT id) {
    MIDIINCAPSA caps{};
    EXPECT_MM(midiInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR) << "input " << id;
    return caps.szPname;
}

// The output counterpart of inName. The tests use it wherever they check which port an output ID
// names.
std::string outName(UINT id) {
    MIDIOUTCAPSA caps{};
    EXPECT_MM(midiOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR) << "output " << id;
    return caps.szPname;
}

// Returns the reason text the engine keeps from the last failed open. The tests compare it with
// the openReason a simulated port was given.
std::string systemReason() {
    char text[256];
    EXPECT_MM(midiGetSystemReasonA(text, sizeof text), MMSYSERR_NOERROR);
    return text;
}

// Sends one short SysEx through output `id` and waits until it is done.
MMRESULT sendThrough(UINT id) {
    // A failed open returns its code at once, before any header is prepared.
    HMIDIOUT h = nullptr;
    if (MMRESULT r = midiOutOpen(&h, id, 0, 0, CALLBACK_NULL)) return r;
    // The tests look for these four bytes in capturedBytes to learn which port received the
    // message.
    char data[] = {'\xF0', '\x7D', '\x01', '\xF7'};
    MIDIHDR hdr{};
    hdr.lpData = data;
    hdr.dwBufferLength = sizeof data;
    midiOutPrepareHeader(h, &hdr, sizeof hdr);
    midiOutLongMsg(h, &hdr, sizeof hdr);
    // The buffer must stay prepared until MHDR_DONE is set, so the wait comes before unprepare and
    // close.
    EXPECT_TRUE(waitFor([&] { return MidiHdrFlags(hdr) & MHDR_DONE; }));
    midiOutUnprepareHeader(h, &hdr, sizeof hdr);
    // The caller sees the close result, so a success also proves the port closed without error.
    return midiOutClose(h);
}

class PortsTest : public ::testing::Test {
protected:
    // Clears the transports so that the next test counts only the transports it installs itself.
    void TearDown() override { midi::setTransports({}); }
};

// Callers pass sizeof these ANSI records as the size argument, and the size checks below depend on
// these exact layouts.
TEST_F(PortsTest, RecordsHaveThePlatformSizes) {
    EXPECT_EQ(sizeof(MIDIINCAPSA), 44u);
    EXPECT_EQ(sizeof(MIDIOUTCAPSA), 52u);
}

// IDs run through each transport's ports in the order given to setTransports. The inputs are A in
// 0 (ID 0), B in 0 (ID 1) and B in 1 (ID 2), and the outputs are A out 0, A out 1 and B out 0.
TEST_F(PortsTest, IdsRunThroughTheTransportsInOrder) {
    midi::SimulatedTransport a, b;
    a.addInput({.name = "A in 0"});
    a.addOutput({.name = "A out 0"});
    a.addOutput({.name = "A out 1"});
    b.addInput({.name = "B in 0"});
    b.addInput({.name = "B in 1"});
    b.addOutput({.name = "B out 0"});
    midi::setTransports({&a, &b});

    ASSERT_EQ(midiInGetNumDevs(), 3u);
    ASSERT_EQ(midiOutGetNumDevs(), 3u);
    EXPECT_EQ(inName(0), "A in 0");
    EXPECT_EQ(inName(1), "B in 0");
    EXPECT_EQ(inName(2), "B in 1");
    EXPECT_EQ(outName(0), "A out 0");
    EXPECT_EQ(outName(2), "B out 0");
    MIDIINCAPSA in{};
    // With three inputs listed, ID 3 is the first ID out of range.
    EXPECT_MM(midiInGetDevCapsA(3, &in, sizeof in), MMSYSERR_BADDEVICEID);

    // Opening an ID reaches the port it names.
    Recorder rec;
    HMIDIIN h = nullptr;
    ASSERT_MM(midiInOpen(&h, 2, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    // Input ID 2 reached transport b's second port; neither b's first port nor a's port was
    // opened.
    EXPECT_TRUE(b.inputOpen(1));
    EXPECT_FALSE(b.inputOpen(0));
    EXPECT_FALSE(a.inputOpen(0));
    EXPECT_MM(midiInClose(h), MMSYSERR_NOERROR);

    // Only a count lists the ports afresh.
    a.addInput({.name = "A in 1"});
    // Only the last count's listing applies, so ID 1 is still B in 0.
    EXPECT_EQ(inName(1), "B in 0");
    EXPECT_EQ(midiInGetNumDevs(), 4u);
    // After the recount, a's two inputs come first: ID 1 moves to A in 1 and B in 0 becomes ID 2.
    EXPECT_EQ(inName(1), "A in 1");
    midi::setTransports({});
    // With no transports, both counts fall to zero.
    EXPECT_EQ(midiInGetNumDevs(), 0u);
    EXPECT_EQ(midiOutGetNumDevs(), 0u);
}

// A port plugged in or started after the lists were made must never take
// over an ID: the dump would go into another instrument.
TEST_F(PortsTest, AnIdOpensThePortItWasListedForOrNone) {
    // The output IDs after the count below are: 0 Midi Through Port-0, 1 aaa:in, 2 bbb:in, 3
    // rec:in.
    midi::SimulatedTransport first, second;
    first.addOutput({.name = "Midi Through Port-0"});
    second.addOutput({.name = "aaa:in"});
    second.addOutput({.name = "bbb:in"});
    second.addOutput({.name = "rec:in"});
    midi::setTransports({&first, &second});
    ASSERT_EQ(midiOutGetNumDevs(), 4u);
    ASSERT_EQ(outName(2), "bbb:in");

    first.addOutput({.name = "USB MIDI Interface"});  // plugged in: every later position moves
    second.removeOutput(0);                           // aaa quits
    // No count has run since the changes, so ID 2 still means bbb:in as it was listed.
    EXPECT_MM(sendThrough(2), MMSYSERR_NOERROR);
    // second keeps its own indices across the removal, so bbb:in is still its index 1. rec:in
    // (index 2) and first's new USB port (index 1) must have received nothing.
    EXPECT_EQ(second.capturedBytes(1), (Bytes{0xF0, 0x7D, 0x01, 0xF7}));  // bbb, as listed
    EXPECT_TRUE(second.capturedBytes(2).empty());
    EXPECT_TRUE(first.capturedBytes(1).empty());

    // A listed port that is gone opens nothing, and says so.
    HMIDIOUT h = nullptr;
    // ID 1 was listed as aaa:in, which is gone. The open fails with PORTGONE, and the handle stays
    // null instead of reaching another port.
    EXPECT_MM(midiOutOpen(&h, 1, 0, 0, CALLBACK_NULL), MIDIERR_PORTGONE);
    EXPECT_EQ(h, nullptr);
    // The failed open must have opened none of second's outputs and not first's new USB port
    // either.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(second.outputOpen(i));
    EXPECT_FALSE(first.outputOpen(1));

    // The same holds for inputs.
    first.addInput({.name = "Keyboard"});
    second.addInput({.name = "zuxsim:out"});
    // This count lists the inputs afresh: Keyboard is ID 0 and zuxsim:out is ID 1.
    ASSERT_EQ(midiInGetNumDevs(), 2u);
    first.removeInput(0);
    HMIDIIN in = nullptr;
    Recorder rec;
    // Keyboard is removed after the count, so ID 0 fails. zuxsim:out, which a recount would put at
    // ID 0, stays closed.
    EXPECT_MM(midiInOpen(&in, 0, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MIDIERR_PORTGONE);
    EXPECT_FALSE(second.inputOpen(0));
}

// "Already open" is about the port, wherever a later count puts it.
TEST_F(PortsTest, APortIsClaimedByWhoItIsNotWhereItIsListed) {
    midi::SimulatedTransport t;
    t.addOutput({.name = "Drum machine"});
    t.addOutput({.name = "Synth"});
    midi::setTransports({&t});
    // The IDs are 0 Drum machine and 1 Synth.
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    HMIDIOUT synth = nullptr;
    // Synth stays open under the handle synth until near the end of the test.
    ASSERT_MM(midiOutOpen(&synth, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

    t.removeOutput(0);
    t.addOutput({.name = "Sequencer"});
    // After Drum machine is removed and Sequencer added, the recount gives 0 Synth and 1
    // Sequencer.
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    ASSERT_EQ(outName(0), "Synth");
    HMIDIOUT h = nullptr;
    // ID 0 now names Synth, which is still open from its old ID 1. The claim goes with the port,
    // so this open is refused with ALLOCATED.
    EXPECT_MM(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    // ID 1 now names Sequencer, which the transport holds at index 2, and that is where its bytes
    // are captured.
    EXPECT_MM(sendThrough(1), MMSYSERR_NOERROR);
    EXPECT_EQ(t.capturedBytes(2), (Bytes{0xF0, 0x7D, 0x01, 0xF7}));
    EXPECT_MM(midiOutClose(synth), MMSYSERR_NOERROR);
    // Once synth is closed, the same port opens under its new ID 0.
    EXPECT_MM(sendThrough(0), MMSYSERR_NOERROR);
}

// openThrows makes the simulated port's open throw std::runtime_error, and midiInOpen and
// midiOutOpen let the exception through. The loop checks that the same happens on a second round.
TEST_F(PortsTest, APortWhoseOpenThrowsIsFreeAgain) {
    midi::SimulatedTransport t;
    t.addInput({.name = "Flaky in", .openThrows = true});
    t.addOutput({.name = "Flaky out", .openThrows = true});
    midi::setTransports({&t});
    Recorder rec;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HMIDIIN in = nullptr;
        HMIDIOUT out = nullptr;
        // Claimed the first time round, the second attempt would be refused as in use.
        EXPECT_THROW(midiInOpen(&in, 0, rec.proc(), rec.instance(), CALLBACK_FUNCTION), std::runtime_error);
        EXPECT_THROW(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), std::runtime_error);
    }
}

// Busy in (ID 2) fails with a reason text and Busy out (ID 1) fails without one. The test checks
// which failures change the reason the system reports.
TEST_F(PortsTest, FailingQueryAndOpenGiveTheirResultsAndTheSystemsReason) {
    midi::SimulatedTransport t;
    t.addInput({.name = "Good in"});
    t.addInput({.name = "Other in"});
    t.addInput({.name = "Busy in", .openResult = MMSYSERR_ALLOCATED, .openReason = "ALSA: Device or resource busy"});
    t.addOutput({.name = "Good out"});
    t.addOutput({.name = "Busy out", .openResult = MMSYSERR_ALLOCATED});
    midi::setTransports({&t});

    MIDIINCAPSA in{};
    // The marker name shows that a query with a bad ID leaves the caller's record unwritten.
    std::memcpy(in.szPname, "untouched", 10);
    EXPECT_MM(midiInGetDevCapsA(3, &in, sizeof in), MMSYSERR_BADDEVICEID);
    EXPECT_STREQ(in.szPname, "untouched");
    // A port whose open is set to fail still reports its name.
    EXPECT_EQ(inName(2), "Busy in");
    MIDIOUTCAPSA out{};
    EXPECT_EQ(outName(1), "Busy out");
    // A size one byte short of the record, or a null record, is refused as INVALPARAM even for a
    // valid ID.
    EXPECT_MM(midiInGetDevCapsA(0, &in, sizeof in - 1), MMSYSERR_INVALPARAM);
    EXPECT_MM(midiOutGetDevCapsA(0, nullptr, sizeof out), MMSYSERR_INVALPARAM);

    HMIDIIN hi = nullptr;
    HMIDIOUT ho = nullptr;
    Recorder rec;
    EXPECT_MM(midiInOpen(&hi, 2, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    // The reason set on the simulated port comes back unchanged after the failed open.
    EXPECT_EQ(systemReason(), "ALSA: Device or resource busy");
    EXPECT_MM(midiOutOpen(&ho, 1, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(systemReason(), "");  // this failure came with none
    // Nor does a failure the engine finds before asking the system.
    EXPECT_MM(midiInOpen(&hi, 2, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    // The open of Busy in just before this stores its reason again. Reading the reason empty after
    // ID 9 shows that the bad-ID failure replaced it.
    EXPECT_MM(midiInOpen(&hi, 9, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(systemReason(), "");
    EXPECT_MM(midiInOpen(&hi, 2, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);
    // The same holds for outputs: ID 7 is out of range for two outputs.
    EXPECT_MM(midiOutOpen(&ho, 7, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(systemReason(), "");
    // Every failed open left both handles null.
    EXPECT_EQ(hi, nullptr);
    EXPECT_EQ(ho, nullptr);
    // A refused open leaves the port free for the next try.
    ASSERT_MM(midiInOpen(&hi, 0, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    EXPECT_MM(midiInClose(hi), MMSYSERR_NOERROR);
    ASSERT_MM(midiInOpen(&hi, 0, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    EXPECT_MM(midiInClose(hi), MMSYSERR_NOERROR);
}

// JACK's bridges show the sequencer's ports again. Where the ALSA transport
// lists the port, the copy is left out; where it does not (the program
// cannot open the sequencer), the copy stays.
TEST_F(PortsTest, ABridgesCopyOfAListedSequencerPortIsLeftOut) {
    // ALSA lists VirMIDI 0-1 as sequencer client 17, port 0. JACK lists bridge copies of clients
    // 17 and 18 and one port of its own.
    midi::SimulatedTransport alsa, jack;
    alsa.addInput({.name = "VirMIDI 0-1",
                   .seq = {.client = 17, .port = 0, .clientName = "Virtual Raw MIDI 0-1", .portName = "VirMIDI 0-1"}});
    // Runs bridgePort on an a2j-style JACK name and keeps the standsFor record. That record
    // carries the sequencer client and port the name encodes.
    const auto a2jCopy = [](const std::string& name) {
        return midi::bridgePort({.name = "a2j:" + name, .output = true, .physical = true})->standsFor;
    };
    jack.addInput({.name = "VirMIDI 0-1", .bridgeOf = a2jCopy("Virtual Raw MIDI 0-1 [17] (capture): VirMIDI 0-1")});
    jack.addInput({.name = "VirMIDI 0-2", .bridgeOf = a2jCopy("Virtual Raw MIDI 0-2 [18] (capture): VirMIDI 0-2")});
    jack.addInput({.name = "zuxsim:out"});
    midi::setTransports({&alsa, &jack});

    // Four inputs minus the copy of client 17, which ALSA already lists, leaves three. They are
    // ALSA's VirMIDI 0-1, the copy of client 18 that ALSA does not list, and zuxsim:out.
    ASSERT_EQ(midiInGetNumDevs(), 3u);
    EXPECT_EQ(inName(0), "VirMIDI 0-1");
    EXPECT_EQ(inName(1), "VirMIDI 0-2");
    EXPECT_EQ(inName(2), "zuxsim:out");
    Recorder rec;
    HMIDIIN h = nullptr;
    ASSERT_MM(midiInOpen(&h, 0, rec.proc(), rec.instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    // ID 0 opens the ALSA port itself, not JACK's copy.
    EXPECT_TRUE(alsa.inputOpen(0));
    EXPECT_MM(midiInClose(h), MMSYSERR_NOERROR);
}

// A 31-character name fits the 32-byte szPname whole. The longer bridge names come out as the 23
// characters after their last colon, which is where the two differ.
TEST_F(PortsTest, LongNamesAreCutSoTheyStillTellThePortsApart) {
    midi::SimulatedTransport t;
    const std::string exact(31, 'x');
    t.addInput({.name = exact});
    t.addInput({.name = "Midi-Bridge:Virtual MIDI Card 1:(capture_0) VirMIDI 1-0"});
    t.addInput({.name = "Midi-Bridge:Virtual MIDI Card 1:(capture_1) VirMIDI 1-1"});
    midi::setTransports({&t});
    ASSERT_EQ(midiInGetNumDevs(), 3u);
    EXPECT_EQ(inName(0), exact);
    EXPECT_EQ(inName(1), "(capture_0) VirMIDI 1-0");
    EXPECT_EQ(inName(2), "(capture_1) VirMIDI 1-1");
}

TEST_F(PortsTest, MapperCapabilities) {
    midi::SimulatedTransport t;
    midi::setTransports({&t});
    MIDIOUTCAPSA caps{};
    // With no output listed, even the mapper ID reports MIDIERR_NODEVICE.
    EXPECT_MM(midiOutGetDevCapsA(MIDI_MAPPER, &caps, sizeof caps), MIDIERR_NODEVICE);
    t.addOutput({.name = "Out"});
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    ASSERT_MM(midiOutGetDevCapsA(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "MIDI Mapper");
}

// Each code must give a non-empty, NUL-terminated text of its own, the same from the input and
// output calls.
TEST(ErrorText, EveryCodeHasItsOwnTerminatedTextForBothDirections) {
    const MMRESULT codes[] = {MMSYSERR_ERROR,     MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED,
                              MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER, MMSYSERR_NOMEM,
                              MMSYSERR_INVALFLAG, MMSYSERR_INVALPARAM, MIDIERR_UNPREPARED,
                              MIDIERR_STILLPLAYING, MIDIERR_NODEVICE,  MIDIERR_PORTGONE};
    std::set<std::string> texts;
    for (MMRESULT code : codes) {
        char text[256];
        // Filling with 'X' first means a missing terminator leaves no NUL anywhere, which the
        // memchr check catches.
        std::memset(text, 'X', sizeof text);
        EXPECT_MM(midiInGetErrorTextA(code, text, sizeof text), MMSYSERR_NOERROR) << code;
        ASSERT_NE(std::memchr(text, 0, sizeof text), nullptr) << code;
        EXPECT_GT(std::strlen(text), 0u) << code;
        // The same texts serve inputs and outputs.
        EXPECT_EQ(std::string(text).find("input"), std::string::npos) << text;
        EXPECT_EQ(std::string(text).find("output"), std::string::npos) << text;
        texts.insert(text);
        char out[256];
        EXPECT_MM(midiOutGetErrorTextA(code, out, sizeof out), MMSYSERR_NOERROR);
        EXPECT_STREQ(out, text);
    }
    // There are twelve codes, so twelve distinct texts are required; any shared text would shrink
    // the set.
    EXPECT_EQ(texts.size(), std::size(codes));
}

TEST(ErrorText, CutToCapacityAndUnknownCodes) {
    char full[256];
    midiInGetErrorTextA(MMSYSERR_ALLOCATED, full, sizeof full);
    char small[9];
    std::memset(small, 'X', sizeof small);
    // A capacity of 8 gets the first 7 characters plus a terminator, and byte 8 of the 9 must stay
    // untouched.
    EXPECT_MM(midiInGetErrorTextA(MMSYSERR_ALLOCATED, small, 8), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(small), std::string(full, 7));
    EXPECT_EQ(small[8], 'X');  // nothing past the capacity

    char one[1] = {'X'};
    EXPECT_MM(midiInGetErrorTextA(MMSYSERR_ALLOCATED, one, 1), MMSYSERR_NOERROR);
    // A capacity of 1 holds only the terminator.
    EXPECT_EQ(one[0], '\0');
    // A capacity of 0 or a null buffer is refused as INVALPARAM.
    EXPECT_MM(midiInGetErrorTextA(MMSYSERR_ALLOCATED, one, 0), MMSYSERR_INVALPARAM);
    EXPECT_MM(midiInGetErrorTextA(MMSYSERR_ALLOCATED, nullptr, 10), MMSYSERR_INVALPARAM);

    char text[256];
    // An unknown code returns BADERRNUM yet still writes a text that contains the number.
    EXPECT_MM(midiInGetErrorTextA(12345, text, sizeof text), MMSYSERR_BADERRNUM);
    EXPECT_NE(std::string(text).find("12345"), std::string::npos);
}

}  // namespace
