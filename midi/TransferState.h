// The state one reception or one transmission shares between the window's
// handlers and the MIDI input callback. Module-level by design: the handlers
// and the callback read and write it directly.
#pragma once

#include <atomic>
#include <cstdint>

#include "midi/MidiApi.h"

constexpr std::uint32_t DataBlockSize = 65536;

// Shared with the input callback's thread while input runs. The callback
// stores a byte before it raises DataLen (release); readers load DataLen
// (acquire) before they read the bytes.
extern std::atomic<std::int32_t> LongDataCount;
extern unsigned char* DataBuf;
extern std::atomic<std::uint32_t> DataLen;
extern std::atomic<std::int32_t> StopRequest;
extern MIDIHDR MidiHdr;

// How a reception ended, told by the input callback while input runs and
// read by the user-interface thread after the port is closed; RECEIVE
// clears them. DumpCut: bytes were dropped because the block was full.
// InputDamaged: a buffer came back damaged (MIM_LONGERROR) or the port lost
// bytes (MIM_DATALOST), so the dump is not whole. PortLost: the port went
// away (MIM_PORTGONE). A loss told while the teardown closes the port
// still counts.
extern std::atomic<bool> DumpCut;
extern std::atomic<bool> InputDamaged;
extern std::atomic<bool> PortLost;

// A dump is complete after this many returns of the input buffer, or after
// the first when its fourth byte is the end marker, or when the block is full.
constexpr std::int32_t ReturnsPerDump = 2;
constexpr unsigned char EndMarker = 0x7E;

// The fourth received byte is the end marker; never true before four bytes
// have arrived. Reads DataLen before the byte.
bool MarkerSeen();
// The block holds DataBlockSize bytes: the dump is complete, whatever follows.
bool DumpFull();
// The one rule for a complete dump, as the bytes and returns stand now.
bool DumpComplete();

// User-interface thread only.
extern HMIDIIN hMidiIn;
extern MMRESULT LastResult;
extern UINT DevId;
extern char ErrText[256];

// Blocks of DataBlockSize bytes for dump data, not cleared. TakeBlock returns
// nullptr when no memory can be had.
unsigned char* TakeBlock();
void ReleaseBlock(unsigned char* block);
