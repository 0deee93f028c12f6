// Sending the header's bytes as one long message and waiting until the port
// has taken them all.
#pragma once

#include <functional>

#include "midi/MidiApi.h"

// Prepares and sends `header` on `port`, pauses 100 ms, then waits for the
// port to mark it done, telling `progress` the bytes out so far as it waits.
// It gives up when the port stops taking bytes: no progress for the wire
// time of what is left plus 2 s. True when every byte went out; false when
// preparing or sending failed, the port took only part of the bytes, or it
// stopped taking them (the header may then still be queued).
bool SendLongMessage(HMIDIOUT port, MIDIHDR& header, const std::function<void(DWORD)>& progress);
