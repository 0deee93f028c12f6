#include "transmit/SendLongMessage.h"

#include <chrono>

#include "app/Timings.h"
#include "midi/Wire.h"
#include "transmit/ResponsiveWait.h"

bool SendLongMessage(HMIDIOUT port, MIDIHDR& header, const std::function<void(DWORD)>& progress) {
    const bool sent = midiOutPrepareHeader(port, &header, sizeof(MIDIHDR)) == MMSYSERR_NOERROR &&
                      midiOutLongMsg(port, &header, sizeof(MIDIHDR)) == MMSYSERR_NOERROR;

    const BusyCursor busy;
    PauseResponsively(kSettlePause);
    if (!sent) return false;
    // The engine hands a failed send back at once; the limit is for a port
    // that neither takes the bytes nor says it cannot: the wire time of what
    // is left, plus 2 s, from the last byte it took. A loaded machine that
    // falls behind the wire is slow, not stuck.
    auto done = [&] { return (MidiHdrFlags(header) & MHDR_DONE) != 0; };
    while (!done()) {
        const DWORD taken = MidiHdrOffset(header);
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
                               midi::wireTime(header.dwBufferLength - taken)) + std::chrono::seconds(2);
        const bool moved = WaitResponsively(limit, [&] {
            progress(MidiHdrOffset(header));
            return done() || MidiHdrOffset(header) != taken;
        });
        if (!moved) return false;
    }
    return MidiHdrOffset(header) == header.dwBufferLength;
}
