// The steps every midiInOpen and midiOutOpen takes, in both directions: the
// port the device ID names in the last count, claimed for this program,
// opened by its system, whose words for a failure are kept for
// midiGetSystemReasonA.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "midi/DeviceSpace.h"

namespace midi {

// The listed port `id` names, claimed. The mapper plays through the first
// output listed; there is no input mapper.
MMRESULT claimListedPort(Direction direction, std::uintptr_t id, ListedPort& listed, PortClaim& claim);

// Runs the system's open of `listed`, which fills in the system's words for a
// failure; logs the outcome and keeps those words (setSystemReason). A
// failure found before the system was asked has none: the opens clear them
// first.
MMRESULT openThroughSystem(Direction direction, std::uintptr_t id, const ListedPort& listed,
                           const std::function<MMRESULT(std::string& reason)>& open);

}  // namespace midi
