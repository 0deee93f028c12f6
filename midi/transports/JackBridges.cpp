#include "midi/transports/JackBridges.h"

#include <cstdio>
#include <cstring>

namespace midi {

namespace {

using Reader = std::optional<BridgePort> (*)(const JackPortView& port, const std::string& name);

bool letterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A bridge writes names into JACK's with every character but letters,
// digits and those it keeps replaced by one it chose.
std::string cleaned(std::string name, const char* kept, char by) {
    for (char& c : name)
        if (!letterOrDigit(c) && (c == '\0' || std::strchr(kept, c) == nullptr)) c = by;
    return name;
}

// Reads a decimal number at `at` and moves past it.
bool readNumber(const std::string& text, std::size_t& at, int& value) {
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6)
        value = value * 10 + (text[at++] - '0');
    return at > start;
}

// Reads `expected` at `at` and moves past it.
bool readLiteral(const std::string& text, std::size_t& at, const std::string& expected) {
    if (text.compare(at, expected.size(), expected) != 0) return false;
    at += expected.size();
    return true;
}

// As the ALSA transport shows the sequencer port: a hardware port by its
// own name, a program's after its client's.
std::string shownAsAlsaShowsIt(const std::string& client, const std::string& port, bool physical) {
    return physical ? port : client + ":" + port;
}

bool never(const SeqPort&) { return false; }

// a2jmidid: "<client> [<client number>] (capture): <port>", from Debian's
// 9-3.1 on "<client> [<client number>] (capture): [<port number>] <port>",
// and without either number when started with -u; "playback" for a port
// that takes.
std::optional<BridgePort> a2jmidid(const JackPortView& port, const std::string& name) {
    const std::string word = port.output ? "capture" : "playback";
    const std::string mark = " (" + word + "): ";
    const std::size_t at = name.find(mark);
    if (at == std::string::npos) return std::nullopt;
    std::string client = name.substr(0, at);
    if (const std::size_t open = client.rfind(" ["); open != std::string::npos && client.ends_with(']')) {
        std::size_t digits = open + 2;
        int ignored = 0;
        if (readNumber(client, digits, ignored) && digits + 1 == client.size()) client.resize(open);
    }
    std::string portName = name.substr(at + mark.size());
    std::size_t n = 0;
    int ignored = 0;
    if (readLiteral(portName, n, "[") && readNumber(portName, n, ignored) && readLiteral(portName, n, "] "))
        portName.erase(0, n);
    BridgePort bridge;
    bridge.shownName = shownAsAlsaShowsIt(client, portName, port.physical);
    bridge.standsFor = [name, word](const SeqPort& seq) {
        auto clean = [](const std::string& text) { return cleaned(text, "/_:()-[]", ' '); };
        const std::string numbered = seq.clientName + " [" + std::to_string(seq.client) + "] (" + word + "): ";
        return name == clean(numbered + seq.portName) ||
               name == clean(numbered + "[" + std::to_string(seq.port) + "] " + seq.portName) ||
               name == clean(seq.clientName + " (" + word + "): " + seq.portName);
    };
    return bridge;
}

// jackd's seq driver: "system:midi_capture_<n>" with the aliases
// "alsa_pcm:<client>/midi_<word>_<port + 1>" and "<client>:midi/<word>_<port + 1>".
// The client's name has dashes for other characters than these (so in
// Debian 12's 1.9.21 and 13's 1.9.22; a form with blanks is read too). The
// direction word is the other direction's in jackd 1.9.21, so it is not
// relied on.
std::string seqDriverClean(const std::string& name) { return cleaned(name, "/_:()", '-'); }

bool seqDriverAlias(const std::string& alias, std::string& client, int& port) {
    static const std::pair<const char*, const char*> kForms[] = {{"alsa_pcm:", "/midi_"}, {"", ":midi/"}};
    for (const auto& [prefix, infix] : kForms) {
        const std::size_t at = alias.rfind(infix);
        if (!alias.starts_with(prefix) || at == std::string::npos || at <= std::strlen(prefix)) continue;
        std::size_t n = at + std::strlen(infix);
        if (!readLiteral(alias, n, "capture_") && !readLiteral(alias, n, "playback_")) continue;
        if (!readNumber(alias, n, port) || n != alias.size() || port < 1) continue;
        client = alias.substr(std::strlen(prefix), at - std::strlen(prefix));
        --port;
        return true;
    }
    return false;
}

// jackd's raw driver: "system:midi_capture_<n>", aliased
// "in-hw-<card>-<device>-<subdevice>-<name>" ("out-" for a port that
// takes), all but letters and digits as dashes. Each stands for a rawmidi
// subdevice of a card, which the sequencer shows as the card's ports.
bool rawDriverAlias(const JackPortView& port, const std::string& alias, int (&hw)[3], std::string& rest) {
    std::size_t at = 0;
    if (!readLiteral(alias, at, port.output ? "in-hw-" : "out-hw-")) return false;
    for (int i = 0; i < 3; ++i)
        if (!readNumber(alias, at, hw[i]) || !readLiteral(alias, at, "-")) return false;
    rest = alias.substr(at);
    return true;
}

// The card's ports, for a bridge that opens the card's rawmidi devices.
BridgePort cardPort(int card, int device, int subdevice, const std::string& name) {
    BridgePort bridge;
    bridge.shownName = "hw:" + std::to_string(card) + "," + std::to_string(device) + "," +
                       std::to_string(subdevice) + " " + name;
    bridge.standsFor = [card](const SeqPort& seq) { return seq.card == card; };
    return bridge;
}

std::optional<BridgePort> jackdSystem(const JackPortView& port, const std::string&) {
    for (const std::string& alias : port.aliases) {
        std::string client;
        int number = -1;
        if (seqDriverAlias(alias, client, number)) {
            BridgePort bridge;
            bridge.shownName = client + ":" + std::to_string(number);
            bridge.standsFor = [client = seqDriverClean(client), number](const SeqPort& seq) {
                return seq.port == number && seqDriverClean(seq.clientName) == client;
            };
            return bridge;
        }
        int hw[3] = {};
        std::string rest;
        if (port.physical && rawDriverAlias(port, alias, hw, rest)) return cardPort(hw[0], hw[1], hw[2], rest);
    }
    return std::nullopt;
}

// jackd's alsarawmidi driver: "system_midi:capture_<n>", aliased
// "system:<card + 1>-<device + 1> <name> <subdevice + 1> in" ("out" for a
// port that takes).
std::optional<BridgePort> alsarawmidi(const JackPortView& port, const std::string&) {
    const std::string end = port.output ? " in" : " out";
    for (const std::string& alias : port.aliases) {
        std::size_t at = 0;
        int card = 0, device = 0, subdevice = 0;
        if (!readLiteral(alias, at, "system:") || !readNumber(alias, at, card) || !readLiteral(alias, at, "-") ||
            !readNumber(alias, at, device) || !readLiteral(alias, at, " ") || !alias.ends_with(end))
            continue;
        const std::string middle = alias.substr(at, alias.size() - end.size() - at);
        std::size_t blank = middle.rfind(' ');
        if (blank == std::string::npos || blank == 0) continue;
        const std::string name = middle.substr(0, blank);
        if (!readNumber(middle, ++blank, subdevice) || blank != middle.size() || card < 1 || device < 1 || subdevice < 1)
            continue;
        return cardPort(card - 1, device - 1, subdevice - 1, name);
    }
    return std::nullopt;
}

// PipeWire's bridge, all but letters, digits and " /_:()[]" as dashes.
// Up to 1.2: "Midi-Bridge:<client>:(capture_<port>) <port name>", where a
// kernel client of a card goes by the card's long name ("Virtual MIDI Card
// 1"), which the sequencer does not tell: there the port's number and
// name must do. Aliases "alsa:seq:default:client_<client>:capture_<port>"
// and "<client>:<port name>", from 0.3.71 on only with jack.fill-aliases.
// From 1.3.81: "Midi-Bridge:<client><port name> (capture)", from 1.6.4
// "Midi-Bridge:<client>:<port name> (capture)", the port's name without
// the client's at its start, and "[<client>:<port>] " before where long
// names are on.
std::string pipeWireClean(const std::string& name) { return cleaned(name, " /_:()[]", '-'); }

bool pipeWireAlias(const std::string& alias, int& client, int& port) {
    char word[16] = {};
    int end = 0;
    return std::sscanf(alias.c_str(), "alsa:seq:%*[^:]:client_%d:%15[a-z]_%d%n", &client, word, &port, &end) == 3 &&
           static_cast<std::size_t>(end) == alias.size() && client >= 0 && port >= 0;
}

std::optional<BridgePort> pipeWire(const JackPortView& port, const std::string& name) {
    const std::string word = port.output ? "capture" : "playback";
    std::optional<BridgePort> bridge;
    int client = -1, number = -1;
    for (const std::string& alias : port.aliases)
        if (pipeWireAlias(alias, client, number)) {
            bridge.emplace();
            bridge->shownName = name;
            bridge->standsFor = [client, number](const SeqPort& seq) {
                return seq.client == client && seq.port == number;
            };
        }

    const std::string older = ":(" + word + "_";
    if (const std::size_t at = name.find(older); at != std::string::npos) {
        const std::string head = name.substr(0, at);
        std::size_t n = at + older.size();
        int portNumber = -1;
        if (readNumber(name, n, portNumber) && readLiteral(name, n, ") ")) {
            const std::string portName = name.substr(n);
            if (!bridge) {
                bridge.emplace();
                bridge->standsFor = [head, portNumber, portName](const SeqPort& seq) {
                    return seq.port == portNumber && portName == pipeWireClean(seq.portName) &&
                           (seq.card >= 0 || head == pipeWireClean(seq.clientName));
                };
            }
            bridge->shownName = shownAsAlsaShowsIt(head, portName, port.physical);
            return bridge;
        }
    }

    const std::string newer = " (" + word + ")";
    if (!name.ends_with(newer)) return bridge;
    std::string middle = name.substr(0, name.size() - newer.size());
    int prefixClient = -1, prefixPort = -1;
    std::size_t at = 0;
    if (readLiteral(middle, at, "[") && readNumber(middle, at, prefixClient) && readLiteral(middle, at, ":") &&
        readNumber(middle, at, prefixPort) && readLiteral(middle, at, "] "))
        middle.erase(0, at);
    else
        prefixClient = prefixPort = -1;
    if (!bridge) {
        bridge.emplace();
        bridge->standsFor = [middle, prefixClient, prefixPort](const SeqPort& seq) {
            if (prefixClient >= 0 && (seq.client != prefixClient || seq.port != prefixPort)) return false;
            const std::string portName = seq.portName.starts_with(seq.clientName)
                                             ? seq.portName.substr(seq.clientName.size())
                                             : seq.portName;
            return middle == pipeWireClean(seq.clientName + portName) ||
                   middle == pipeWireClean(seq.clientName + ":" + portName);
        };
    }
    bridge->shownName = middle;
    return bridge;
}

}  // namespace

JackPortView viewOf(jack_port_t* port) {
    JackPortView view;
    view.name = jack_port_name(port);
    const int flags = jack_port_flags(port);
    view.output = (flags & JackPortIsOutput) != 0;
    view.physical = (flags & JackPortIsPhysical) != 0;
    const auto size = static_cast<std::size_t>(jack_port_name_size());
    std::vector<char> first(size), second(size);
    char* aliases[2] = {first.data(), second.data()};
    const int count = jack_port_get_aliases(port, aliases);
    for (int i = 0; i < count && i < 2; ++i) view.aliases.emplace_back(aliases[i]);
    return view;
}

std::optional<BridgePort> bridgePort(const JackPortView& port) {
    struct Bridge {
        const char* client;
        Reader read;
        bool onlyBridgePorts;  // the client has no other ports (jackd's "system" has its audio ports)
    };
    static const Bridge kBridges[] = {
        {"a2j", a2jmidid, true},
        {"system", jackdSystem, false},
        {"system_midi", alsarawmidi, true},
        {"Midi-Bridge", pipeWire, true},
    };
    const std::size_t colon = port.name.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string client = port.name.substr(0, colon), name = port.name.substr(colon + 1);
    for (const Bridge& bridge : kBridges) {
        if (client != bridge.client) continue;
        if (auto found = bridge.read(port, name)) return found;
        if (bridge.onlyBridgePorts && port.physical) return BridgePort{name, never};
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace midi
