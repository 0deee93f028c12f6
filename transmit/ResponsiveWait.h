// Waiting on the user-interface thread without looking hung: the window keeps
// repainting, takes no input and shows a busy cursor.
#pragma once

#include <chrono>

class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Pauses for `duration` in the event loop, handling every event but user
// input meanwhile.
void PauseResponsively(std::chrono::milliseconds duration);
