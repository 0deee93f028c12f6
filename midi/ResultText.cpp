/*
 * Turns MMRESULT codes into fixed English sentences for the two GetErrorText entry points and the
 * log, and keeps each thread's copy of the system's reason for its last failed open. All text
 * leaves through copyOut, which cuts it to fit and terminates it.
 */
#include "midi/ResultText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// thread_local: midiGetSystemReasonA returns only the reason set on the calling thread; a thread
// that never set one gets an empty string.
thread_local std::string systemReason;

// Copies `text` into the caller's buffer of `capacity` bytes, cut to fit.
void copyOut(const std::string& text, LPSTR out, UINT capacity) {
    // Needs a capacity of at least 1, which both callers check first. Example: capacity 10 with
    // "The operation succeeded." copies 9 bytes, "The opera", then the NUL.
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

const char* textFor(MMRESULT code) {
    switch (code) {
    case MMSYSERR_NOERROR: return "The operation succeeded.";
    case MMSYSERR_ERROR: return "The MIDI system reported an unspecified error.";
    case MMSYSERR_BADDEVICEID: return "There is no MIDI port with this device ID.";
    case MMSYSERR_ALLOCATED: return "The MIDI port is already in use.";
    case MMSYSERR_INVALHANDLE: return "The MIDI port handle is not valid.";
    case MMSYSERR_NODRIVER: return "No MIDI system is available.";
    case MMSYSERR_NOMEM: return "There is not enough memory for the MIDI operation.";
    case MMSYSERR_BADERRNUM: return "The error code is unknown.";
    case MMSYSERR_INVALFLAG: return "An open flag is not supported.";
    case MMSYSERR_INVALPARAM: return "A parameter of the MIDI call is not valid.";
    case MIDIERR_UNPREPARED: return "The MIDI header has not been prepared.";
    case MIDIERR_STILLPLAYING: return "The MIDI port is still busy with a header.";
    case MIDIERR_NODEVICE: return "There is no MIDI port to use.";
    case MIDIERR_PORTGONE: return "The MIDI port is no longer available.";
    // nullptr tells errorText that the code has no sentence of its own.
    default: return nullptr;
    }
}

MMRESULT errorText(MMRESULT code, LPSTR text, UINT capacity) {
    if (!text || capacity == 0) return MMSYSERR_INVALPARAM;
    const char* known = textFor(code);
    char unknown[64];
    // An unknown code still gets text, with its number, but the call returns MMSYSERR_BADERRNUM.
    if (!known) std::snprintf(unknown, sizeof unknown, "Unknown MIDI error %u.", code);
    copyOut(known ? known : unknown, text, capacity);
    return known ? MMSYSERR_NOERROR : MMSYSERR_BADERRNUM;
}

}  // namespace

std::string midi::resultText(MMRESULT result) {
    char text[128];
    // The return is ignored, so an unknown code yields its numbered text; 128 bytes holds every
    // sentence in textFor.
    errorText(result, text, sizeof text);
    return text;
}

MMRESULT midiInGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    return errorText(mmrError, pszText, cchText);
}

MMRESULT midiOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText) {
    return errorText(mmrError, pszText, cchText);
}

void midi::setSystemReason(std::string reason) { systemReason = std::move(reason); }

MMRESULT midiGetSystemReasonA(LPSTR pszText, UINT cchText) {
    if (!pszText || cchText == 0) return MMSYSERR_INVALPARAM;
    copyOut(systemReason, pszText, cchText);
    return MMSYSERR_NOERROR;
}
