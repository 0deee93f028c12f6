// Losses inside the kernel: which sequencer ports have a rawmidi input
// behind them, and the overrun count read from /proc/asound.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "midi/transports/RawMidiOverruns.h"

namespace {

using midi::inputOverruns;
using midi::rawMidiInputBehind;

// /proc/asound/card3/midi0 of the USB MIDI interface in the test guest
// (kernel 6.1), its input open; and of a card with two inputs, one closed.
const char* const kUsbInterface =
    "USB MIDI Interface\n\nOutput 0\n  Tx bytes     : 0\nInput 0\n  Rx bytes     : 65536\n"
    "  Owner PID    : 269\n  Buffer size  : 4096\n  Avail        : 0\n  Overruns     : 27389\n";
const char* const kTwoInputs =
    "Card\n\nOutput 0\n  Tx bytes     : 0\n  Overruns     : 5\nInput 0\n  Rx bytes     : 0\n"
    "Input 1\n  Rx bytes     : 12\n  Buffer size  : 4096\n  Avail        : 0\n  Overruns     : 3\n";

TEST(RawMidiOverruns, CountReadForTheInputAsked) {
    const struct {
        const char* what;
        const char* text;
        int subdevice;
        std::optional<std::uint64_t> count;
    } cases[] = {
        {.what = "an open input", .text = kUsbInterface, .subdevice = 0, .count = 27389},
        {.what = "another subdevice's", .text = kTwoInputs, .subdevice = 1, .count = 3},
        {.what = "not the output's count", .text = kTwoInputs, .subdevice = 0, .count = std::nullopt},
        {.what = "an input that is not there", .text = kUsbInterface, .subdevice = 1, .count = std::nullopt},
        {.what = "Input 1 is not Input 10", .text = "X\nInput 10\n  Overruns     : 7\n", .subdevice = 1,
         .count = std::nullopt},
        {.what = "a count that is not a number", .text = "X\nInput 0\n  Overruns     : many\n", .subdevice = 0,
         .count = std::nullopt},
        {.what = "nothing read", .text = "", .subdevice = 0, .count = std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(inputOverruns(c.text, c.subdevice), c.count) << c.what;
}

TEST(RawMidiOverruns, OnlyACardsGenericMidiPortsHaveARawMidiInputBehind) {
    const unsigned hardware = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;
    const unsigned software = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT;
    const auto usb = rawMidiInputBehind(3, 0, hardware);
    ASSERT_TRUE(usb);
    EXPECT_EQ((std::tuple{usb->card, usb->device, usb->subdevice}), (std::tuple{3, 0, 0}));
    // A card's second rawmidi device starts at port 32.
    const auto second = rawMidiInputBehind(1, 33, hardware);
    ASSERT_TRUE(second);
    EXPECT_EQ((std::tuple{second->card, second->device, second->subdevice}), (std::tuple{1, 1, 1}));
    EXPECT_FALSE(rawMidiInputBehind(0, 0, software)) << "virmidi and Midi Through drain no rawmidi buffer";
    EXPECT_FALSE(rawMidiInputBehind(-1, 0, hardware)) << "a client of no card";
}

}  // namespace
