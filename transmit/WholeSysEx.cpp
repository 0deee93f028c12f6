/*
 * Scans the bytes once, tracking only whether a SysEx message is open, and rejects at the first
 * byte out of place.
 */
#include "transmit/WholeSysEx.h"

bool IsWholeSysEx(const unsigned char* data, std::size_t size) {
    bool inMessage = false;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = data[i];
        if (b == 0xF0 && !inMessage) {
            inMessage = true;
        } else if (b == 0xF7 && inMessage) {
            inMessage = false;
        } else if (b >= 0x80 || !inMessage) {
            return false;
        }
    }
    // A message left open at the end, such as F0 01, fails here.
    return size > 0 && !inMessage;
}
