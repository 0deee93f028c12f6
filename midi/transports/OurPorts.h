// The names of our own ports, on every MIDI system: "in" and "out", then
// "in-2", "in-3" and so on while several are open.
#pragma once

#include <string>

namespace midi {

inline std::string ourPortName(bool input, int n) {
    const std::string base = input ? "in" : "out";
    return n == 1 ? base : base + "-" + std::to_string(n);
}

}  // namespace midi
