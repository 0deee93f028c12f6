/*
 * Defines the shared reception state and the completion tests over it; each test loads DataLen
 * with acquire before it reads DataBuf.
 */
#include "midi/TransferState.h"

#include <new>

std::atomic<std::int32_t> LongDataCount{0};
unsigned char* DataBuf = nullptr;
std::atomic<std::uint32_t> DataLen{0};
std::atomic<std::int32_t> StopRequest{0};
MIDIHDR MidiHdr{};
HMIDIIN hMidiIn = nullptr;
MMRESULT LastResult = 0;
UINT DevId = 0;
char ErrText[256] = {};
std::atomic<bool> DumpCut{false};
std::atomic<bool> InputDamaged{false};
std::atomic<bool> PortLost{false};

bool MarkerSeen() { return DataLen.load(std::memory_order_acquire) >= 4 && DataBuf[3] == EndMarker; }

bool DumpFull() { return DataLen.load(std::memory_order_acquire) >= DataBlockSize; }

// Example: after one return, with no marker and fewer than DataBlockSize bytes, the dump is not
// complete; a second return completes it.
bool DumpComplete() { return LongDataCount.load(std::memory_order_acquire) >= ReturnsPerDump || MarkerSeen() || DumpFull(); }

unsigned char* TakeBlock() { return new (std::nothrow) unsigned char[DataBlockSize]; }

void ReleaseBlock(unsigned char* block) { delete[] block; }
