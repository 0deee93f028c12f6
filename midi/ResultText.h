// What a result means, in our own words, and the MIDI system's words for the
// last failed open on this thread (midiGetSystemReasonA gives them out).
#pragma once

#include <string>

#include "midi/MidiApi.h"

namespace midi {

// A result as the log names it: its text, or its number when it has none.
std::string resultText(MMRESULT result);

// Keeps the system's words for a failed open; empty for a failure found
// before the system was asked.
void setSystemReason(std::string reason);

}  // namespace midi
