/*
 * Maps a sequencer port to the rawmidi input behind it and reads that input's kernel overrun count
 * from the card's proc file. rawMidiInputOf looks up the client and port, accepts only kernel
 * clients, and hands the card, port and port type to rawMidiInputBehind, which splits the port
 * number into device and subdevice. OverrunWatch builds the proc path from card and device and
 * reads a baseline when it is made. Each rose() call rereads the whole file, parses it with
 * inputOverruns and compares the result with the last count seen. describe() gives either the read
 * error or that last count.
 */
#include "midi/transports/RawMidiOverruns.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include <alsa/asoundlib.h>

#include "midi/Log.h"

namespace midi {

namespace {

// The sequencer gives each rawmidi device of a card 256 / 8 port numbers.
constexpr int kPortsPerDevice = 32;

// Strips spaces and tabs at both ends, and a trailing carriage return, so headings and "Name :
// value" fields compare equal whatever their padding.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<RawMidiInput> rawMidiInputBehind(int card, int port, unsigned portType) {
    if (card < 0 || port < 0 || !(portType & SND_SEQ_PORT_TYPE_HARDWARE)) return std::nullopt;
    // Example: hardware port 33 on card 1 gives device 33 / 32 = 1 and subdevice 33 % 32 = 1.
    return RawMidiInput{card, port / kPortsPerDevice, port % kPortsPerDevice};
}

std::optional<RawMidiInput> rawMidiInputOf(snd_seq_t* seq, int client, int port) {
    snd_seq_client_info_t* ci = nullptr;
    snd_seq_port_info_t* pi = nullptr;
    snd_seq_client_info_alloca(&ci);
    snd_seq_port_info_alloca(&pi);
    // If either lookup fails, or the client is not a kernel client, there is no input to watch.
    if (snd_seq_get_any_client_info(seq, client, ci) < 0 || snd_seq_get_any_port_info(seq, client, port, pi) < 0 ||
        snd_seq_client_info_get_type(ci) != SND_SEQ_KERNEL_CLIENT)
        return std::nullopt;
    return rawMidiInputBehind(snd_seq_client_info_get_card(ci), port, snd_seq_port_info_get_type(pi));
}

std::optional<std::uint64_t> inputOverruns(std::string_view text, int subdevice) {
    // Sections "Output N" and "Input N", each followed by indented
    // "Name : value" lines.
    const std::string heading = "Input " + std::to_string(subdevice);
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Any line that starts with neither a space nor a tab is a heading. It opens or closes the
        // section, so "Overruns" lines under Output sections or other subdevices are skipped.
        if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
            inSection = trimmed(line) == heading;
            continue;
        }
        if (!inSection) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Overruns") continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        std::uint64_t count = 0;
        const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), count);
        // A value with trailing text, or one too large for 64 bits, gives no count rather than a
        // partial one.
        if (error != std::errc{} || at != value.data() + value.size()) return std::nullopt;
        return count;
    }
    return std::nullopt;
}

OverrunWatch::OverrunWatch(RawMidiInput input)
    : input_(input),
      path_("/proc/asound/card" + std::to_string(input.card) + "/midi" + std::to_string(input.device)) {
    // readError_ is filled only when this first read fails; describe() shows it in that case.
    baseline_ = read(&readError_);
    // last_ starts at the baseline, so only rises after construction count. Example: baseline 5
    // and a read of 7 return true and log 2 since opened; a later read of 7 returns false.
    last_ = baseline_.value_or(0);
}

std::optional<std::uint64_t> OverrunWatch::read(std::string* why) const {
    std::ifstream file(path_);
    if (!file) {
        if (why) *why = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const auto count = inputOverruns(text.str(), input_.subdevice);
    if (!count && why) *why = "it shows no overrun count for Input " + std::to_string(input_.subdevice);
    return count;
}

bool OverrunWatch::rose() {
    // Without a baseline, rose() stays false for the whole life of the watch.
    if (!baseline_) return false;
    const std::optional<std::uint64_t> now = read();
    // The count goes with the open input: gone, it tells nothing more.
    if (!now || *now <= last_) return false;
    qCDebug(zuxAlsa).nospace() << "rawmidi input " << input_.card << "," << input_.device << ","
                               << input_.subdevice << " overran inside the kernel: " << path_.c_str()
                               << " counts " << *now << " overruns, " << (*now - *baseline_)
                               << " since the input was opened: bytes were lost";
    last_ = *now;
    return true;
}

std::string OverrunWatch::describe() const {
    const std::string where = "rawmidi input " + std::to_string(input_.card) + "," +
                              std::to_string(input_.device) + "," + std::to_string(input_.subdevice);
    if (!baseline_)
        return where + ": its overrun count cannot be read from " + path_ + " (" + readError_ +
               "), so losses inside the kernel go unseen";
    return where + ": " + path_ + " counts " + std::to_string(last_) + " overruns";
}

}  // namespace midi
