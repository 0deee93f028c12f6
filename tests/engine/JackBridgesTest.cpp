// The JACK ports that bridges make for ALSA sequencer ports, in every name
// and alias format the bridges have used: which sequencer port each stands
// for, and the text that tells it apart. Ports that are no bridge's stay
// what they are.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "midi/transports/JackBridges.h"

using midi::JackPortView;
using midi::SeqPort;

namespace {

// Sequencer ports as the guest's kernel, a USB interface and programs have them.
const SeqPort kThrough{.client = 14, .port = 0, .clientName = "Midi Through", .portName = "Midi Through Port-0"};
// kVirmidi01 and kVirmidi02 differ only in client number and in the last digit of their names, and
// each row for one names the other as notFor, so a match on the shared "Virtual Raw MIDI 0-"
// prefix alone fails these rows.
const SeqPort kVirmidi01{.client = 17, .port = 0, .clientName = "Virtual Raw MIDI 0-1", .portName = "VirMIDI 0-1",
                         .card = 0};
const SeqPort kVirmidi02{.client = 18, .port = 0, .clientName = "Virtual Raw MIDI 0-2", .portName = "VirMIDI 0-2",
                         .card = 0};
// kUmOne and kOtherUmOne have identical client and port names and differ only in client number (24
// against 28) and card (2 against 3), so the rows that name one as notFor pass only when the match
// rests on a number such as "hw:2,0,0" or "[24:0]", not on the names.
const SeqPort kUmOne{.client = 24, .port = 0, .clientName = "UM-ONE", .portName = "UM-ONE MIDI 1", .card = 2};
const SeqPort kOtherUmOne{.client = 28, .port = 0, .clientName = "UM-ONE", .portName = "UM-ONE MIDI 1", .card = 3};
// alsasim's notFor twin at client 131 has the same names, so the PipeWire 0.3.65 row passes only
// if the client number, carried by its alias "client_129", decides the match.
const SeqPort kAlsasim{.client = 129, .port = 0, .clientName = "alsasim", .portName = "out"};
// Synth.app has a dot in its client name, which the bridge names show as a blank or a dash ("Synth
// app", "Synth-app"), and two ports, 0 and 1, so a match must also pick the port: the jackd alias
// ending "midi_capture_2" is expected to stand for port 1, kSynthIn.
const SeqPort kSynthOut{.client = 130, .port = 0, .clientName = "Synth.app", .portName = "out"};
const SeqPort kSynthIn{.client = 130, .port = 1, .clientName = "Synth.app", .portName = "in"};
// Built from SeqPort's defaults; the test runs a standsFor or notFor check only when client is
// zero or more, so this value leaves a check out as long as the default client is negative.
const SeqPort kNoPort{};

// One parameter row; the designated initialisers in each row must name the fields in the order
// they are declared below, as C++ requires.
struct Case {
    // Used both as the printed parameter and as the generated test name, so each value must be
    // unique and made only of letters, digits and underscores, as gtest requires of parameter
    // names.
    const char* what;
    // Every row whose port name contains capture also sets output, and the hardware ports of the
    // guest's kernel and cards set physical.
    JackPortView port;
    // Empty means bridgePort must return no value; otherwise the exact shownName expected.
    std::optional<std::string> shown;  // none: no bridge's port
    // Left out in UnknownFormatOfABridgeClient, whose name carries nothing a sequencer port could
    // be matched against.
    SeqPort standsFor = kNoPort;       // none: stands for no port the sequencer could list
    // A sequencer port close to standsFor, with the same names or the same client and another port
    // number, that the bridge must not claim.
    SeqPort notFor = kNoPort;
};

// gtest finds this overload by argument-dependent lookup and prints a failing row as its what text
// instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class JackBridges : public ::testing::TestWithParam<Case> {};

TEST_P(JackBridges, StandForTheirSequencerPortAndShowWhichItIs) {
    const Case& c = GetParam();
    const auto bridge = midi::bridgePort(c.port);
    // ASSERT rather than EXPECT: on a mismatch the test ends here, so the lines below never
    // dereference an empty optional.
    ASSERT_EQ(bridge.has_value(), c.shown.has_value());
    // A row that is no bridge's port has nothing further to compare.
    if (!bridge) return;
    EXPECT_EQ(bridge->shownName, *c.shown);
    // A client below zero marks a row that gives no port here, as kNoPort does.
    if (c.standsFor.client >= 0) {
        // The port name is streamed into the failure message to show which expected port the
        // bridge did not claim.
        EXPECT_TRUE(bridge->standsFor(c.standsFor)) << c.standsFor.portName;
    }
    // Checked separately from standsFor, since UnknownFormatOfABridgeClient gives only a notFor: a
    // bridge in an unknown format must still claim no port.
    if (c.notFor.client >= 0) {
        EXPECT_FALSE(bridge->standsFor(c.notFor)) << c.notFor.portName;
    }
}

// The empty first argument gives the instantiation no prefix, so each test is named
// JackBridges.StandForTheirSequencerPortAndShowWhichItIs/ followed by the row's what text, which
// the lambda at the end supplies.
INSTANTIATE_TEST_SUITE_P(
    , JackBridges,
    ::testing::Values(
        // a2jmidid 9
        Case{.what = "a2jmidid_HardwareSource",
             .port = {.name = "a2j:Virtual Raw MIDI 0-1 [17] (capture): VirMIDI 0-1", .output = true, .physical = true},
             .shown = "VirMIDI 0-1", .standsFor = kVirmidi01, .notFor = kVirmidi02},
        Case{.what = "a2jmidid_HardwareDestination",
             .port = {.name = "a2j:Virtual Raw MIDI 0-2 [18] (playback): VirMIDI 0-2", .physical = true},
             .shown = "VirMIDI 0-2", .standsFor = kVirmidi02, .notFor = kVirmidi01},
        Case{.what = "a2jmidid_WithoutClientNumbers",
             .port = {.name = "a2j:Midi Through (capture): Midi Through Port-0", .output = true, .physical = true},
             .shown = "Midi Through Port-0", .standsFor = kThrough, .notFor = kVirmidi01},
        // a2jmidid 9-3.1 (Debian 13): the port's number before its name.
        Case{.what = "a2jmidid931_HardwareSource",
             .port = {.name = "a2j:Virtual Raw MIDI 0-1 [17] (capture): [0] VirMIDI 0-1", .output = true,
                      .physical = true},
             .shown = "VirMIDI 0-1", .standsFor = kVirmidi01, .notFor = kVirmidi02},
        Case{.what = "a2jmidid931_ProgramsSecondPort",
             .port = {.name = "a2j:Synth app [130] (playback): [1] in"},
             .shown = "Synth app:in", .standsFor = kSynthIn,
             .notFor = {.client = 130, .port = 2, .clientName = "Synth.app", .portName = "in"}},
        Case{.what = "a2jmidid_ProgramsPortWithBlanksForOtherCharacters",
             .port = {.name = "a2j:Synth app [130] (capture): out", .output = true},
             .shown = "Synth app:out", .standsFor = kSynthOut,
             .notFor = {.client = 131, .port = 0, .clientName = "Synth.app", .portName = "out"}},
        // jackd 1.9.21 -d alsa -X seq: the aliases' direction words are swapped.
        Case{.what = "jackdSeqDriver_Source",
             .port = {.name = "system:midi_capture_3",
                      .aliases = {"alsa_pcm:Virtual-Raw-MIDI-0-1/midi_playback_1", "Virtual-Raw-MIDI-0-1:midi/playback_1"},
                      .output = true, .physical = true},
             .shown = "Virtual-Raw-MIDI-0-1:0", .standsFor = kVirmidi01, .notFor = kVirmidi02},
        Case{.what = "jackdSeqDriver_Destination",
             .port = {.name = "system:midi_playback_4",
                      .aliases = {"alsa_pcm:Virtual-Raw-MIDI-0-2/midi_capture_1", "Virtual-Raw-MIDI-0-2:midi/capture_1"},
                      .physical = true},
             .shown = "Virtual-Raw-MIDI-0-2:0", .standsFor = kVirmidi02, .notFor = kVirmidi01},
        Case{.what = "jackdSeqDriver_ProgramsSecondPort",
             .port = {.name = "system:midi_playback_6", .aliases = {"alsa_pcm:Synth-app/midi_capture_2"}},
             .shown = "Synth-app:1", .standsFor = kSynthIn, .notFor = kSynthOut},
        // The same aliases with blanks kept.
        Case{.what = "jackdSeqDriver_NewerWithBlanks",
             .port = {.name = "system:midi_capture_3",
                      .aliases = {"alsa_pcm:Virtual Raw MIDI 0-1/midi_capture_1", "Virtual Raw MIDI 0-1:midi/capture_1"},
                      .output = true, .physical = true},
             .shown = "Virtual Raw MIDI 0-1:0", .standsFor = kVirmidi01, .notFor = kVirmidi02},
        // jackd -d alsa -X raw: one port per rawmidi subdevice.
        Case{.what = "jackdRawDriver",
             .port = {.name = "system:midi_capture_17", .aliases = {"in-hw-0-1-0-Virtual-Raw-MIDI"}, .output = true,
                      .physical = true},
             .shown = "hw:0,1,0 Virtual-Raw-MIDI", .standsFor = kVirmidi01, .notFor = kUmOne},
        // jackd -X alsarawmidi: the same, under another client.
        Case{.what = "alsarawmidi_Source",
             .port = {.name = "system_midi:capture_7", .aliases = {"system:1-1 Virtual Raw MIDI 7 in"}, .output = true,
                      .physical = true},
             .shown = "hw:0,0,6 Virtual Raw MIDI", .standsFor = kVirmidi01, .notFor = kUmOne},
        Case{.what = "alsarawmidi_Destination",
             .port = {.name = "system_midi:playback_1", .aliases = {"system:3-1 UM-ONE 1 out"}, .physical = true},
             .shown = "hw:2,0,0 UM-ONE", .standsFor = kUmOne, .notFor = kOtherUmOne},
        // PipeWire 0.3.65 (Debian 12): the card's long name, and aliases.
        Case{.what = "PipeWire0365_KernelPort",
             .port = {.name = "Midi-Bridge:Virtual MIDI Card 1:(capture_0) VirMIDI 0-1",
                      .aliases = {"alsa:seq:default:client_17:capture_0", "Virtual Raw MIDI 0-1:VirMIDI 0-1"},
                      .output = true, .physical = true},
             .shown = "VirMIDI 0-1", .standsFor = kVirmidi01, .notFor = kVirmidi02},
        Case{.what = "PipeWire0365_ProgramsPort",
             .port = {.name = "Midi-Bridge:alsasim:(capture_0) out",
                      .aliases = {"alsa:seq:default:client_129:capture_0", "alsasim:out"}, .output = true},
             .shown = "alsasim:out", .standsFor = kAlsasim,
             .notFor = {.client = 131, .port = 0, .clientName = "alsasim", .portName = "out"}},
        // PipeWire 0.3.71 to 1.2: the same names, no aliases.
        Case{.what = "PipeWire0371_KernelPortOfACard",
             .port = {.name = "Midi-Bridge:Virtual MIDI Card 1:(capture_0) VirMIDI 0-1", .output = true,
                      .physical = true},
             .shown = "VirMIDI 0-1", .standsFor = kVirmidi01, .notFor = kVirmidi02},
        Case{.what = "PipeWire0371_KernelClientOfNoCard",
             .port = {.name = "Midi-Bridge:Midi Through:(playback_0) Midi Through Port-0", .physical = true},
             .shown = "Midi Through Port-0", .standsFor = kThrough,
             .notFor = {.client = 15, .port = 0, .clientName = "Other", .portName = "Midi Through Port-0"}},
        Case{.what = "PipeWire0371_ProgramsPortWithDashesForOtherCharacters",
             .port = {.name = "Midi-Bridge:Synth-app:(playback_1) in"},
             .shown = "Synth-app:in", .standsFor = kSynthIn, .notFor = kSynthOut},
        // PipeWire 1.3.81 to 1.6.3: client and port names run together.
        Case{.what = "PipeWire1381",
             .port = {.name = "Midi-Bridge:Virtual Raw MIDI 0-1VirMIDI 0-1 (capture)", .output = true, .physical = true},
             .shown = "Virtual Raw MIDI 0-1VirMIDI 0-1", .standsFor = kVirmidi01, .notFor = kVirmidi02},
        Case{.what = "PipeWire1381_LongNamesOn",
             .port = {.name = "Midi-Bridge:[24:0] UM-ONE MIDI 1 (capture)", .output = true, .physical = true},
             .shown = "UM-ONE MIDI 1", .standsFor = kUmOne, .notFor = kOtherUmOne},
        // PipeWire 1.6.4 and later.
        Case{.what = "PipeWire164_PortNamedAfterItsClient",
             .port = {.name = "Midi-Bridge:UM-ONE: MIDI 1 (playback)", .physical = true},
             .shown = "UM-ONE: MIDI 1", .standsFor = kUmOne, .notFor = kVirmidi01},
        Case{.what = "PipeWire164_ProgramsPort",
             .port = {.name = "Midi-Bridge:Synth-app:out (capture)", .output = true},
             .shown = "Synth-app:out", .standsFor = kSynthOut, .notFor = kSynthIn},
        // A hardware port of a client that is only a bridge, named in a way
        // not known yet: still a bridge, but no match can be guessed.
        Case{.what = "UnknownFormatOfABridgeClient",
             .port = {.name = "Midi-Bridge:something new", .output = true, .physical = true},
             .shown = "something new", .notFor = kVirmidi01},
        // No bridge's ports.
        Case{.what = "NotABridge_ProgramsPort", .port = {.name = "zuxsim:out", .output = true}},
        Case{.what = "NotABridge_ProgramsHardwarePort", .port = {.name = "zuxsim:in", .physical = true}},
        Case{.what = "NotABridge_JackdsFirewireMidi",
             .port = {.name = "system:midi_capture_1", .aliases = {"firewire_pcm:001486:midi_in_1"}, .output = true,
                      .physical = true}},
        Case{.what = "NotABridge_ProgramCalledLikeABridge", .port = {.name = "a2j:notes", .output = true}},
        Case{.what = "NotABridge_BridgesFormatUnderAnotherClient",
             .port = {.name = "synth:Virtual Raw MIDI 0-1 [17] (capture): VirMIDI 0-1", .output = true,
                      .physical = true}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
