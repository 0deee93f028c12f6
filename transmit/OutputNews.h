// What the output port tells while a dump goes out (bytes taken, the end),
// carried from the engine's thread to the window's, so that the window can
// sleep in its event loop until there is news.
#pragma once

#include <QObject>
#include <functional>

#include "midi/MidiApi.h"

class OutputNews : public QObject {
public:
    // The port's callback: give it to midiOutOpen with this object as the
    // instance. It only posts; the object must outlive midiOutClose.
    static void Proc(HMIDIOUT port, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

    // Called on the window's thread for each message, while set.
    std::function<void()> onNews;
};
