// From the last byte of a dump to "RECEIVE:completed": the window offscreen,
// RECEIVE clicked, a dump fed from another thread at a random moment of the
// 100 ms poll, N times. The design's floor is the teardown's 100 ms pause
// plus up to one 100 ms tick.
//   zux_reception_latency_bench RUNS          a simulated port, 65,536 bytes
//   zux_reception_latency_bench RUNS alsa     VirMIDI 0-1 of the ALSA test guest:
//                                             4,096 bytes down its rawmidi cable
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <alsa/asoundlib.h>

#include "app/Startup.h"
#include "app/Unit1.h"
#include "app/SystemTransports.h"
#include "midi/Transport.h"
#include "support/SimulatedTransport.h"
#include "receive/Reception.h"
#include "vcl/Application.h"
#include "vcl/FileDialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Saving is not part of the figure: the dialog is answered with cancel.
class CancelledSave : public vcl::TSaveDialog {
public:
    using vcl::TSaveDialog::TSaveDialog;
    // Answers as a cancelled dialog would, at once and without showing anything.
    bool Execute() override { return false; }
};

// Polls cond while serving the event loop, so the window's timers and signals run in between. Each
// round processes events for up to 5 ms and then sleeps 0.5 ms; returns false once timeoutMs has
// passed with cond still false.
template <typename Cond>
bool spinEvents(Cond cond, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// F0, three fixed header bytes, a counting body masked to 7 bits so no data byte has its top bit
// set, then F7. For example, index 130 holds 130 & 0x7F = 2. size must be at least 4 for the
// header writes.
std::vector<std::uint8_t> markerDump(std::size_t size) {
    std::vector<std::uint8_t> dump(size);
    dump[0] = 0xF0, dump[1] = 0x7D, dump[2] = 0x10, dump[3] = 0x7E;
    for (std::size_t i = 4; i + 1 < dump.size(); ++i) dump[i] = static_cast<std::uint8_t>(i & 0x7F);
    dump.back() = 0xF7;
    return dump;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const bool alsa = argc > 2 && std::string(argv[2]) == "alsa";
    // Set before the application is made, since Qt picks its platform then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vcl::TApplication application(argc, argv);

    midi::SimulatedTransport sim;
    sim.addInput({.name = "Sim In"});
    snd_rawmidi_t* cable = nullptr;
    if (alsa) {
        // Only the output side of hw:0,1 is opened (the input handle is null); the feeder writes
        // the dump into it.
        if (snd_rawmidi_open(nullptr, &cable, "hw:0,1", 0) < 0) {
            std::fprintf(stderr, "no rawmidi hw:0,1: run this in the ALSA test guest\n");
            return 1;
        }
        midi::installSystemTransports();
    } else {
        midi::setTransports({&sim});
    }
    CreateMainWindow(application);
    TForm1* form = Form1;
    form->show();
    delete form->SaveDialog1;
    // The window's save dialog is swapped for one that cancels before any reception asks for it.
    form->SaveDialog1 = new CancelledSave(form);
    // On the simulator the only input, Sim In, is entry 0; on ALSA the entry is looked up by name,
    // and -1 means it is not listed.
    const int entry = alsa ? form->ComboBox2->findText(QStringLiteral("VirMIDI 0-1")) : 0;
    if (entry < 0) {
        std::fprintf(stderr, "VirMIDI 0-1 is not listed\n");
        return 1;
    }
    form->ComboBox2->setCurrentIndex(entry);
    // setCurrentIndex does not emit activated, which the window reacts to, so it is emitted by
    // hand.
    emit form->ComboBox2->activated(entry);
    const std::vector<std::uint8_t> dump = markerDump(alsa ? 4096 : 65536);
    // The simulator is asked directly; for ALSA, Timer1 being active is taken as the port being
    // open.
    const auto inputOpen = [&] { return alsa ? form->Timer1->isActive() : sim.inputOpen(0); };

    Clock::time_point completedAt{};
    // completedAt is stamped at the text change whose log ends with the byte count and holds
    // RECEIVE:completed.
    QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, [&] {
        if (form->Memo1->toPlainText().endsWith(QLatin1String("byte)")) &&
            form->Memo1->toPlainText().contains(QLatin1String("RECEIVE:completed")))
            completedAt = Clock::now();
    });

    // A fixed seed gives every run of the bench the same delays, spread over 0 to 100 ms across
    // the poll.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phaseUs(0, 100000);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        form->Memo1->clear();
        completedAt = {};
        form->Button2->click();
        if (!inputOpen()) {
            std::fprintf(stderr, "the input port did not open\n");
            return 1;
        }
        Clock::time_point lastByteAt{};
        // delay is drawn here, on the main thread, so the feeder thread never touches the
        // generator.
        std::thread feeder([&, delay = phaseUs(random)] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            if (alsa) {
                snd_rawmidi_write(cable, dump.data(), dump.size());
                snd_rawmidi_drain(cable);  // out of the cable: in the sequencer
                lastByteAt = Clock::now();
            } else {
                lastByteAt = Clock::now();  // the whole dump arrives as one chunk
                sim.inject(0, dump);
            }
        });
        // A run ends when RECEIVE is clickable again and the port is closed. The join comes before
        // lastByteAt is read, since the feeder thread writes it.
        const bool ended = spinEvents([&] { return form->Button2->isEnabled() && !inputOpen(); }, 10000);
        feeder.join();
        // completedAt still at its zero value means the completed line never appeared.
        if (!ended || completedAt == Clock::time_point{}) {
            std::fprintf(stderr, "run %d: the reception did not complete\n", i + 1);
            return 1;
        }
        // If the last byte goes at 40 ms and the line appears at 190 ms, this run records 150 ms.
        ms.push_back(std::chrono::duration<double, std::milli>(completedAt - lastByteAt).count());
    }

    EndReceptionOnExit();
    if (cable) snd_rawmidi_close(cable);
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    // With n = 4 the median is the mean of ms[1] and ms[2]; with n = 5 it is ms[2].
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    std::printf("last byte to RECEIVE:completed (%s) over %d runs: median %.1f ms (min %.1f, max %.1f); "
                "floor 100 ms pause + up to one 100 ms tick = 100..200 ms\n",
                alsa ? "ALSA, VirMIDI 0-1" : "simulated port", runs, median, ms.front(), ms.back());
    midi::setTransports({});
    return 0;
}
