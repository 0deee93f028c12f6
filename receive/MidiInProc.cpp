// The input callback. It runs on the MIDI engine's thread: no lock, no memory,
// no widget; each byte is stored before DataLen publishes it.
#include <algorithm>

#include "midi/TransferState.h"
#include "receive/Reception.h"

void MidiInProc(HMIDIIN hmi, UINT wMsg, DWORD_PTR, DWORD_PTR dwParam1, DWORD_PTR) {
    // A damaged buffer is not queued again: what it held is not the dump. A
    // loss told on its own may belong to a message that already came back.
    if (wMsg == MIM_LONGERROR || wMsg == MIM_DATALOST) InputDamaged.store(true, std::memory_order_release);
    if (wMsg == MIM_PORTGONE) PortLost.store(true, std::memory_order_release);
    if (wMsg != MIM_LONGDATA) return;
    auto* header = reinterpret_cast<MIDIHDR*>(dwParam1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(header->lpData);
    const std::uint32_t recorded = header->dwBytesRecorded;

    // Only this thread writes DataLen while input runs.
    std::uint32_t len = DataLen.load(std::memory_order_relaxed);
    const std::uint32_t fits = std::min(recorded, DataBlockSize - len);
    for (std::uint32_t i = 0; i < fits; ++i) {
        DataBuf[len] = bytes[i];
        ++len;
        DataLen.store(len, std::memory_order_release);
    }
    if (fits < recorded) DumpCut.store(true, std::memory_order_relaxed);

    // The header goes back while the dump was not complete before this
    // return. A reception that is ending (stopped, damaged, its port gone)
    // takes it back for good, so the teardown can close the port.
    const bool ending = StopRequest.load() != 0 || InputDamaged.load() || PortLost.load();
    if (!DumpComplete() && !ending) {
        midiInPrepareHeader(hmi, header, sizeof(MIDIHDR));
        midiInAddBuffer(hmi, header, sizeof(MIDIHDR));
    }
    LongDataCount.store(LongDataCount.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
