/*
 * Fills Options from argv in one pass: options listed in kWithValue take the next argument as
 * their value, numbers are range-checked, and any unknown option or bad value prints a line and
 * returns false. When an option is repeated, the last one wins. After the pass, options that
 * belong to only one backend are rejected with the other: --physical and --whole-events with
 * --alsa, and --input-pool without it.
 */
#include "tools/zuxsim/Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "midi/Wire.h"

namespace zuxsim {
namespace {

// The text printed by --help; parse prints it to stdout and exits 0 as soon as it meets --help,
// before reading any later argument.
const char* const kHelp = R"(Usage: zuxsim [OPTION]...
Acts as the sequencer on the running JACK server, or with --alsa on the ALSA
sequencer: offers the MIDI ports NAME:out (the sequencer sends its dump) and
NAME:in (it receives one).

  --alsa               be an ALSA sequencer client (ports 0 "out" and 1 "in")
                       instead of a JACK client
  --name NAME          client name (default: zuxsim)
  --send FILE          the dump to send: raw bytes, one or several SysEx
  --send-on-connect    send the dump whenever a port connects to NAME:out
  --connect-delay MS   with --send-on-connect: first wait MS milliseconds, as
                       a musician who starts the dump once the program says
                       it waits (a program drops what comes before that)
  --chunk N            largest MIDI event sent, in bytes (default 256)
  --pace BYTES         send at most BYTES bytes a second, as hardware does
                       ("wire": the MIDI wire's 3,125); default: as fast as
                       JACK or the ALSA sequencer takes
  --receive-to FILE    append every byte arriving at NAME:in to FILE,
                       flushed as it arrives (the file is emptied at start)
  --slow-reader MS     wait MS milliseconds after each event read from
                       NAME:in, as a receiver that falls behind does
  --input-pool N       ALSA only: room in the client's input queue, in cells
                       of 28 bytes (1 to 2000; a 256-byte SysEx event takes
                       11); default: the sequencer's own
  --physical           JACK only: register both ports as physical, as a
                       hardware MIDI interface's are, so programs pace output
                       to the wire (an ALSA client's ports never are)
  --whole-events       JACK only: take every event arriving at NAME:in as a
                       whole message, as jackd's ALSA MIDI driver does: an
                       event that is only part of one (a SysEx sent in
                       several events) is dropped, with a line on stderr
  --probe              exit 0 if a JACK server answers (with --alsa: if the
                       ALSA sequencer opens), 1 if not; no ports
  --help               show this text

While running, the dump is sent on the line "send" on standard input or on
the signal SIGUSR1. "quit", SIGINT or SIGTERM end the program. It never
starts a JACK server; JACK_DEFAULT_SERVER chooses which one it joins.
The ALSA sequencer hands each event straight to the receivers' queues and
has no flow control: when a receiver's queue is full, the event is refused
and that queue is emptied, so the send stops and reports that it failed.
Exit status: 0 after quit, 1 on errors, when the JACK server goes away or
when the ALSA sequencer fails.
)";

// A whole decimal number in [lo, hi], or false.
bool number(const char* text, long lo, long hi, long& out) {
    // errno is cleared first, so ERANGE from an out-of-range number is seen; end != text rejects
    // an empty string, and *end == '\0' rejects trailing text, e.g. "12ms" fails while "12" in [1,
    // 4096] passes.
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= lo && out <= hi;
}

}  // namespace

bool parse(int argc, char** argv, Options& o) {
    // A value is taken before the option's branch runs, so every branch below that reads v gets a
    // non-null pointer; an option listed here but given last fails with "needs a value".
    static const std::set<std::string> kWithValue = {"--name",          "--send",       "--connect-delay",
                                                      "--chunk",         "--pace",       "--receive-to",
                                                      "--slow-reader",   "--input-pool"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = nullptr;
        if (kWithValue.count(a)) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zuxsim: %s needs a value\n", a.c_str());
                return false;
            }
            v = argv[++i];
        }
        long n = 0;
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--alsa") {
            o.alsa = true;
        } else if (a == "--name") {
            o.name = v;
        } else if (a == "--send") {
            o.sendFile = v;
        } else if (a == "--send-on-connect") {
            o.sendOnConnect = true;
        } else if (a == "--connect-delay") {
            if (!number(v, 0, 60000, n)) {
                std::fprintf(stderr, "zuxsim: --connect-delay takes 0 to 60000 milliseconds\n");
                return false;
            }
            o.connectDelayMs = static_cast<int>(n);
        } else if (a == "--chunk") {
            if (!number(v, 1, 4096, n)) {
                std::fprintf(stderr, "zuxsim: --chunk takes 1 to 4096\n");
                return false;
            }
            o.chunk = static_cast<std::size_t>(n);
        } else if (a == "--pace" && std::string(v) == "wire") {
            o.pace = midi::kWireBytesPerSecond;
        } else if (a == "--pace") {
            char* end = nullptr;
            o.pace = std::strtod(v, &end);
            // The value must be a number with no trailing text; !(pace >= 0) rejects negative
            // values and also NaN, since any comparison with NaN is false.
            if (end == v || *end != '\0' || !(o.pace >= 0)) {
                std::fprintf(stderr, "zuxsim: --pace takes a number of bytes a second\n");
                return false;
            }
        } else if (a == "--receive-to") {
            o.receiveTo = v;
        } else if (a == "--slow-reader") {
            if (!number(v, 0, 600000, n)) {
                std::fprintf(stderr, "zuxsim: --slow-reader takes 0 to 600000 milliseconds\n");
                return false;
            }
            o.slowReaderMs = static_cast<int>(n);
        } else if (a == "--input-pool") {
            if (!number(v, 1, 2000, n)) {
                std::fprintf(stderr, "zuxsim: --input-pool takes 1 to 2000 cells\n");
                return false;
            }
            // 0 stays the marker for "not given" because the accepted range starts at 1; the check
            // below depends on that.
            o.inputPool = static_cast<int>(n);
        } else if (a == "--physical") {
            o.physical = true;
        } else if (a == "--whole-events") {
            o.wholeEvents = true;
        } else if (a == "--probe") {
            o.probe = true;
        } else {
            std::fprintf(stderr, "zuxsim: unknown option %s (see --help)\n", a.c_str());
            return false;
        }
    }
    if (o.alsa && o.physical) {
        std::fprintf(stderr, "zuxsim: --physical is for JACK only: an ALSA client's ports are never hardware ports\n");
        return false;
    }
    if (o.alsa && o.wholeEvents) {
        std::fprintf(stderr, "zuxsim: --whole-events is for JACK only\n");
        return false;
    }
    // inputPool is nonzero only when --input-pool was given, so this catches it without --alsa.
    if (!o.alsa && o.inputPool) {
        std::fprintf(stderr, "zuxsim: --input-pool is for --alsa only\n");
        return false;
    }
    return true;
}

}  // namespace zuxsim
