#include "transmit/OutputNews.h"

void OutputNews::Proc(HMIDIOUT, UINT, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    // On the engine's thread: a queued call, dropped by Qt if the object has gone.
    auto* self = reinterpret_cast<OutputNews*>(instance);
    QMetaObject::invokeMethod(
        self, [self] { if (self->onNews) self->onNews(); }, Qt::QueuedConnection);
}
