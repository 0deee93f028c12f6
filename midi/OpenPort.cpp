/*
 * Takes every open through the same two steps: find and claim the listed port a device ID names,
 * then run the system's open. It logs the outcome and keeps the system's reason for a failure for
 * midiGetSystemReasonA.
 */
#include "midi/OpenPort.h"

#include "midi/Log.h"
#include "midi/ResultText.h"

namespace midi {

MMRESULT claimListedPort(Direction direction, std::uintptr_t id, ListedPort& listed, PortClaim& claim) {
    // The mapper opens output 0. A failure to find that port is reported as MIDIERR_NODEVICE, and
    // an input open through the mapper is refused with MMSYSERR_BADDEVICEID.
    if (isMapper(id)) {
        if (direction == Direction::Input) return MMSYSERR_BADDEVICEID;
        if (listedPort(direction, 0, listed) != MMSYSERR_NOERROR) return MIDIERR_NODEVICE;
    } else if (MMRESULT r = listedPort(direction, id, listed)) {
        return r;
    }
    claim = PortClaim(direction, listed);
    // A claim that converts to false means the port is already held, and the open fails with
    // MMSYSERR_ALLOCATED.
    return claim ? MMSYSERR_NOERROR : MMSYSERR_ALLOCATED;
}

MMRESULT openThroughSystem(Direction direction, std::uintptr_t id, const ListedPort& listed,
                           const std::function<MMRESULT(std::string& reason)>& open) {
    std::string reason;
    const MMRESULT r = open(reason);
    // The ID is logged as an int, so MIDI_MAPPER shows as -1.
    qCDebug(zuxEngine).nospace() << "open " << (direction == Direction::Input ? "input " : "output ")
                                 << static_cast<int>(id) << " \"" << listed.info.name.c_str()
                                 << "\": " << resultText(r).c_str() << (reason.empty() ? "" : " ")
                                 << reason.c_str();
    // An empty reason is stored too, so a success clears any earlier failure's words.
    setSystemReason(std::move(reason));
    return r;
}

}  // namespace midi
