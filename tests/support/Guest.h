// What the tests in the qemu guest (tools/alsa-vm/) share: the guest's
// kernel sequencer ports, the JACK ports a bridge shows of them, and a
// sandbox's view, in which the sound devices are hidden.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

namespace zuxtest {

constexpr int kLongWaitMs = 120000;  // the guest's CPU is emulated, and shared

// The sequencer ports of the guest's kernel, as the port lists show them.
inline const QStringList kKernelPorts{"Midi Through Port-0", "VirMIDI 0-0", "VirMIDI 0-1", "VirMIDI 0-2",
                                      "VirMIDI 0-3"};

// The MIDI ports of the JACK server this process reaches whose names hold `part`.
std::vector<std::string> jackMidiPorts(const std::string& part = {});

// Hides the sound devices from this thread, as a sandbox that passes a JACK
// server or PipeWire and no sound devices does. Servers started before keep
// their view. Call it on the thread that makes the program's MIDI clients.
::testing::AssertionResult hideSoundDevices();

}  // namespace zuxtest
