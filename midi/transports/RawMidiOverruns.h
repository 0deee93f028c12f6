// Bytes lost inside the kernel, before any sequencer client sees them. A
// USB or PCI interface reaches the sequencer through a kernel client that
// drains the rawmidi device's input buffer (4 KiB); a device that sends
// faster than that is drained loses bytes there, and no sequencer client is
// told: only the device's "Overruns" count in /proc/asound/card<C>/midi<D>
// rises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct _snd_seq;

namespace midi {

// A rawmidi input: card, device and subdevice.
struct RawMidiInput {
    int card = -1, device = -1, subdevice = -1;
};

// The rawmidi input behind port `port` of a kernel client on `card` (-1:
// none) whose port type is `portType`. Only the kernel's generic MIDI
// client of a card (snd-seq-midi) drains a rawmidi buffer; it marks its
// ports as hardware and numbers them device * 32 + subdevice. Others, such
// as virmidi's clients or Midi Through, have no such buffer.
std::optional<RawMidiInput> rawMidiInputBehind(int card, int port, unsigned portType);

// The same for port client:port of the sequencer `seq` is open on.
std::optional<RawMidiInput> rawMidiInputOf(_snd_seq* seq, int client, int port);

// The overrun count of input subdevice `subdevice` in the text of
// /proc/asound/card<C>/midi<D>; none while that input is not open (the
// kernel shows the count only then) or when the text has no count.
std::optional<std::uint64_t> inputOverruns(std::string_view procText, int subdevice);

// Watches one input's overrun count from the moment it is made.
class OverrunWatch {
public:
    explicit OverrunWatch(RawMidiInput input);
    // Whether the count could be read when the watch began.
    bool readable() const { return baseline_.has_value(); }
    // True once, each time the count has risen since the last call.
    bool rose();
    std::string describe() const;  // for the diagnostic channel

private:
    std::optional<std::uint64_t> read(std::string* why = nullptr) const;

    RawMidiInput input_;
    std::string path_;
    std::optional<std::uint64_t> baseline_;
    std::uint64_t last_ = 0;
    std::string readError_;
};

}  // namespace midi
