// The program's CPU time (user and system, every thread of it: the window's,
// the engine's, JACK's) while a dump goes out and while one comes in, as a
// share of one core: the window offscreen, as start-up makes it, on a
// private JACK server, to and from the simulator's ports flagged physical.
// A transfer counts from its first byte (the line TRANSMIT:executing, or the
// simulator told to send) to its last line; start-up and the file dialogs
// do not count. tools/bench/run.sh starts the server and the simulator, with
// --physical --pace 3000 --send DUMP.
// Usage: zux_transfer_cpu_bench RUNS SIM_NAME SIM_PID
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Startup.h"
#include "app/SystemTransports.h"
#include "app/Unit1.h"
#include "support/Bytes.h"
#include "support/Dialogs.h"
#include "support/TestFiles.h"
#include "vcl/Application.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Sample {
    double cpu = 0;
    Clock::time_point at;
    static Sample now() { return {cpuSeconds(), Clock::now()}; }
};

struct Figure {
    double cpu = 0, wall = 0;
    double share() const { return wall > 0 ? cpu / wall : 0; }
};

// The CPU and wall time from the log's line `from` to the next line that
// begins with `to`.
class Span {
public:
    Span(TForm1& form, QString from, QString to) : from_(std::move(from)), to_(std::move(to)) {
        connection_ = QObject::connect(form.Memo1, &QPlainTextEdit::textChanged, [this, &form] {
            const QString last = form.Memo1->toPlainText().section(QLatin1Char('\n'), -1);
            if (!started_) {
                if (last.startsWith(from_)) start();
            } else if (!ended_ && last.startsWith(to_)) {
                end_ = Sample::now();
                ended_ = true;
                if (onEnd) onEnd();
            }
        });
    }
    ~Span() { QObject::disconnect(connection_); }
    void start() {
        start_ = Sample::now();
        started_ = true;
    }
    bool ended() const { return ended_; }
    std::function<void()> onEnd;  // at the last line, before what follows it
    Figure figure() const {
        return {end_.cpu - start_.cpu, std::chrono::duration<double>(end_.at - start_.at).count()};
    }

private:
    QString from_, to_;
    QMetaObject::Connection connection_;
    Sample start_, end_;
    bool started_ = false, ended_ = false;
};

bool choose(QComboBox* list, const QString& text) {
    const int entry = list->findText(text);
    if (entry < 0) return false;
    list->setCurrentIndex(entry);
    emit list->activated(entry);
    return true;
}

void report(const char* what, std::vector<Figure> figures) {
    std::sort(figures.begin(), figures.end(), [](const Figure& a, const Figure& b) { return a.share() < b.share(); });
    const Figure& median = figures[figures.size() / 2];
    std::printf("%s: median %.3f s of CPU over %.1f s = %.2f %% of one core (runs: %zu, lowest %.2f %%, highest %.2f %%)\n",
                what, median.cpu, median.wall, 100 * median.share(), figures.size(), 100 * figures.front().share(),
                100 * figures.back().share());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s RUNS SIM_NAME SIM_PID\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const QString sim = QString::fromLocal8Bit(argv[2]);
    const pid_t simPid = static_cast<pid_t>(std::atol(argv[3]));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    vcl::TApplication application(argc, argv);
    midi::installSystemTransports();
    CreateMainWindow(application);
    TForm1& form = *Form1;
    form.show();
    if (!choose(form.ComboBox1, sim + ":in") || !choose(form.ComboBox2, sim + ":out")) {
        std::fprintf(stderr, "%s's ports are not listed\n", qPrintable(sim));
        return 1;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("dump.syx"));
    if (!zuxtest::writeFile(file.toStdString(), zuxtest::sysex(65536))) return 1;

    std::vector<Figure> sending, receiving;
    for (int i = 0; i < runs; ++i) {
        form.Memo1->clear();
        {
            Span span(form, QStringLiteral("TRANSMIT:executing"), QStringLiteral("TRANSMIT:completed"));
            zuxtest::typeIntoFileDialog(file);
            form.Button1->click();  // returns once the transmission has ended
            if (!span.ended()) {
                std::fprintf(stderr, "the transmission did not complete: %s\n", qPrintable(form.Memo1->toPlainText()));
                return 1;
            }
            sending.push_back(span.figure());
        }
        {
            // The bench sleeps in the event loop as the program does: a
            // polling wait would count its own wake-ups. The save dialog's
            // watch starts once the span is over.
            Span span(form, QStringLiteral("RECEIVE:waiting"), QStringLiteral("RECEIVE:"));
            QEventLoop loop;
            span.onEnd = [&] {
                zuxtest::cancelFileDialog();
                loop.quit();
            };
            QTimer limit;
            QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            limit.start(120000);
            form.Button2->click();
            span.start();  // from here the simulator sends
            ::kill(simPid, SIGUSR1);
            loop.exec();
            if (!span.ended() || !form.Memo1->toPlainText().contains(QStringLiteral("RECEIVE:completed"))) {
                std::fprintf(stderr, "the reception did not complete: %s\n", qPrintable(form.Memo1->toPlainText()));
                return 1;
            }
            receiving.push_back(span.figure());
            (void)QTest::qWaitFor([&] { return form.Button2->isEnabled(); }, 10000);
        }
    }
    report("TRANSMIT of 65,536 bytes to a hardware port", sending);
    report("RECEIVE of 65,536 bytes arriving at 3,000 bytes a second", receiving);
    delete Form1;
    midi::closeSystemTransports();
    return 0;
}
