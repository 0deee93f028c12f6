// The MIDI systems the program works with, found on this machine.
#pragma once

namespace midi {

// Installs the real MIDI systems found on this machine (none found: no ports).
void installSystemTransports();
// Ends our clients of those systems, once no port of theirs is open: at exit.
void closeSystemTransports();

}  // namespace midi
