// The program's fixed times.
#pragma once

#include <chrono>

// How often a reception looks at how its dump stands (Timer1's tick).
constexpr std::chrono::milliseconds kPollInterval{100};
// After a reception's stop and reset, so that the input callback is done
// with the header that they hand back before it is unprepared and freed.
constexpr std::chrono::milliseconds kTeardownPause{100};
// After a long message is handed to the port, before its end is awaited.
constexpr std::chrono::milliseconds kSettlePause{100};
