// Sending the header's bytes as one long message and waiting until the port
// has taken them all.
#pragma once

#include <functional>

#include "midi/MidiApi.h"
#include "transmit/OutputNews.h"

// Prepares and sends `header` on `port`, pauses 100 ms, then waits for the
// port to mark it done, telling `progress` the bytes out so far as the
// port's news (opened with OutputNews::Proc and `news`) comes in. The
// window sleeps in its event loop meanwhile. It gives up when the port stops
// taking bytes: no progress for the wire time of what is left plus 2 s.
// True when every byte went out; false when preparing or sending failed,
// the port took only part of the bytes, or it stopped taking them (the
// header may then still be queued).
bool SendLongMessage(HMIDIOUT port, MIDIHDR& header, OutputNews& news, const std::function<void(DWORD)>& progress);
