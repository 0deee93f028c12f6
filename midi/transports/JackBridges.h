// The JACK ports that bridges make for ALSA sequencer ports: a2jmidid's,
// jackd's own ALSA MIDI drivers' (seq, raw, alsarawmidi) and PipeWire's
// MIDI bridge's. Each bridge names its ports its own way, and some changed
// the names from one version to the next; this reads what a port's name and
// aliases tell of the ALSA port behind it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "midi/Transport.h"

namespace midi {

// A JACK port as the server describes it.
struct JackPortView {
    std::string name;  // "client:port"
    std::vector<std::string> aliases;
    bool output = false;  // it sends: it stands for a sequencer port that can be read
    bool physical = false;
};

JackPortView viewOf(jack_port_t* port);

struct BridgePort {
    // What tells it apart from the bridge's other ports: the sequencer
    // port's own name where the bridge gives it, as the ALSA transport
    // shows that port ("VirMIDI 0-1", "alsasim:out"); else what it gives
    // ("Virtual-Raw-MIDI-0-1:0", "hw:0,0,6 Virtual Raw MIDI").
    std::string shownName;
    // True for the sequencer port it stands for.
    std::function<bool(const SeqPort&)> standsFor;
};

// The bridge port `port` is, or none. A port counts as a bridge's when it
// belongs to the bridge's client and is named as that bridge names its
// ports; a physical port of a client that is nothing but a bridge counts
// also when its name is not understood (a newer version).
std::optional<BridgePort> bridgePort(const JackPortView& port);

}  // namespace midi
