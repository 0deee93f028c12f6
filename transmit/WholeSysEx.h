// What may be sent to the instrument: a restore writes into the memory that
// holds the user's songs, so only whole SysEx messages go out, never stray
// notes, resets or a message cut short.
#pragma once

#include <cstddef>

// True when `data` is one or more SysEx messages back to back and nothing
// else: each starts with F0, holds only data bytes (00 to 7F) and ends with
// F7. False for no bytes at all.
bool IsWholeSysEx(const unsigned char* data, std::size_t size);
