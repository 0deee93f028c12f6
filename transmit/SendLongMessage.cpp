#include "transmit/SendLongMessage.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>

#include "app/Timings.h"
#include "midi/Log.h"
#include "midi/Wire.h"
#include "transmit/ResponsiveWait.h"

bool SendLongMessage(HMIDIOUT port, MIDIHDR& header, OutputNews& news, const std::function<void(DWORD)>& progress) {
    const bool sent = midiOutPrepareHeader(port, &header, sizeof(MIDIHDR)) == MMSYSERR_NOERROR &&
                      midiOutLongMsg(port, &header, sizeof(MIDIHDR)) == MMSYSERR_NOERROR;

    const BusyCursor busy;
    PauseResponsively(kSettlePause);
    if (!sent) return false;

    // The engine hands a failed send back at once; the limit is for a port
    // that neither takes the bytes nor says it cannot: the wire time of what
    // is left, plus 2 s, from the last byte it took. A loaded machine that
    // falls behind the wire is slow, not stuck.
    const auto done = [&] { return (MidiHdrFlags(header) & MHDR_DONE) != 0; };
    QEventLoop loop;
    QTimer stalled;
    stalled.setSingleShot(true);
    DWORD taken = MidiHdrOffset(header);
    const auto allowStall = [&] {
        stalled.start(std::chrono::duration_cast<std::chrono::milliseconds>(
                          midi::wireTime(header.dwBufferLength - taken)) + std::chrono::seconds(2));
    };
    QObject::connect(&stalled, &QTimer::timeout, &loop, [&] {
        qCDebug(zuxTransmit) << "the port took no byte for" << stalled.interval() << "ms after" << taken
                             << "bytes; giving up";
        loop.quit();
    });
    news.onNews = [&] {
        const DWORD now = MidiHdrOffset(header);
        progress(now);
        if (done()) {
            loop.quit();
        } else if (now != taken) {
            taken = now;
            allowStall();
        }
    };
    progress(taken);
    if (!done()) {
        allowStall();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    news.onNews = nullptr;
    return done() && MidiHdrOffset(header) == header.dwBufferLength;
}
