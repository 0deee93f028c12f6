// A long session: RECEIVE and TRANSMIT in rounds, in one process, through
// the window, on a private JACK server. What the process holds must not grow
// with the number of transfers.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QThreadPool>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/ProgramE2E.h"
#include "support/Bytes.h"
#include "support/Dialogs.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

using namespace zuxtest;

namespace {

// Enough to show a growth of a few KiB a round, in about two minutes.
constexpr int kRounds = 200;
constexpr int kBaselineRound = 20;  // by then every cache and pool of the first uses is warm
constexpr long kAllowedGrowthKiB = 1024;

// What the kernel counts for this process.
struct Footprint {
    long anonymousKiB = 0;  // the heaps and stacks; JACK's shared segment is the server's
    long threads = 0;
    long descriptors = 0;
};

long statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    return -1;
}

// Qt's worker threads that end on their own: its painting's pool (idle ones
// end after 30 s) and a closed file dialog's folder reader, which may still
// be on its way out.
bool qtWorkersLeft() {
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        const Bytes name = readFile(task.path().string() + "/comm");
        const std::string text(name.begin(), name.end());
        if (text == "Thread (pooled)\n" || text == "QFileInfoGather\n") return true;
    }
    return false;
}

Footprint footprint() {
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(waitFor([] { return !qtWorkersLeft(); })) << "Qt's worker threads did not end";
    Footprint f;
    f.anonymousKiB = statusField("RssAnon");
    f.threads = statusField("Threads");
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); ++it)
        ++f.descriptors;
    return f;
}

// Whether the file holds exactly `expected`; read in small pieces, so that the
// test's own blocks stay out of the figures.
bool fileHolds(const QString& path, const Bytes& expected) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || f.size() != qint64(expected.size())) return false;
    std::array<char, 4096> piece;
    qint64 at = 0;
    while (const qint64 n = f.read(piece.data(), piece.size())) {
        if (n < 0 || std::memcmp(piece.data(), expected.data() + at, std::size_t(n)) != 0) return false;
        at += n;
    }
    return at == qint64(expected.size());
}

constexpr int kAttempts = 3;

class LongSessionE2E : public ProgramE2E {
protected:
    void SetUp() override {
        ProgramE2E::SetUp();
        // On a loaded machine JACK can be slow to show a new connection, and
        // the port "would not open": the box is closed and the transfer made
        // again, as the user would.
        portErrorWatch_.setInterval(20);
        QObject::connect(&portErrorWatch_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->windowTitle() != "error") return;
            ++portErrors_;
            lastPortError_ = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        portErrorWatch_.start();
    }

    QString lastLine() const { return form->Memo1->document()->lastBlock().text(); }

    // Answers the next file dialog as the user does: looks at it until its
    // folder is listed and drawn, then types `name`.
    static void answerFileDialog(const QString& name) {
        whenModal(
            [name](QWidget* w) {
                auto* dialog = static_cast<QFileDialog*>(w);
                auto* files = dialog->findChild<QFileSystemModel*>();
                const QModelIndex folder = files->index(dialog->directory().absolutePath());
                if (QTest::qWaitForWindowExposed(dialog) &&
                    QTest::qWaitFor([&] { return files->rowCount(folder) > 0; }, kLongWaitMs))
                    dialog->repaint();
                typeInto(dialog, name);
            },
            isFileDialog, kLongWaitMs);
    }

    // One RECEIVE of the simulator's dump, saved over the file `saveAs`. A
    // reception that lost data (a JACK xrun on a loaded machine) is made
    // again, as the user would.
    void receive(const QString& saveAs, const Bytes& dump) {
        answerFileDialog(saveAs);
        whenModal([](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); },
                  [](QWidget* w) {
                      auto* box = qobject_cast<QMessageBox*>(w);
                      return box && box->button(QMessageBox::Yes);  // "… already exists. Replace it?"
                  },
                  kLongWaitMs);
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            click(form->Button2);
            if (lastLine() != "RECEIVE:waiting") continue;  // the port would not open
            sim_.say("send");
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->Button2->isEnabled(); }, kLongWaitMs));
            if (lastLine() != "RECEIVE:data was lost, try again") break;
            ++losses_;  // the dialogs never opened: their answers still wait
        }
        ASSERT_EQ(lastLine(), "RECEIVE:saved(" + saveAs + ")") << lastPortError_.toStdString();
        ASSERT_TRUE(fileHolds(saveAs, dump));
    }

    void transmit(const QString& file, std::size_t size) {
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            answerFileDialog(file);
            click(form->Button1);  // returns once the transmission has ended
            if (lastLine() != "TRANSMIT:canceled") break;  // the port would not open
        }
        ASSERT_EQ(lastLine(), QStringLiteral("TRANSMIT:completed(%1byte)").arg(size))
            << lastPortError_.toStdString();
    }

    int losses_ = 0;
    int portErrors_ = 0;

private:
    QTimer portErrorWatch_;
    QString lastPortError_;
};

// The user saves each backup over the last one and restores it: the folder
// the dialogs show changes with every round. The log keeps every line it is
// given (nearly 1 KiB each in Qt's text document), so it is cleared each
// round, as the user may: what is measured is what the transfers leave.
TEST_F(LongSessionE2E, MemoryThreadsAndDescriptorsStayFlatOverManyTransfers) {
    const Bytes dump = sysex(65536, 21);
    const std::string dumpFile = dir() + "/dump.syx";
    ASSERT_TRUE(writeFile(dumpFile, dump));
    const QString saveAs = QString::fromStdString(dir() + "/backup.ZUX");
    ASSERT_TRUE(writeFile(saveAs, {}));  // every save replaces it
    startProgram({"--send", dumpFile});
    ASSERT_FALSE(HasFatalFailure());
    choose(form->ComboBox2, "zuxsim:out");
    choose(form->ComboBox1, "zuxsim:in");
    ASSERT_FALSE(HasFatalFailure());

    Footprint baseline;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        click(form->Button3);  // Log Clear
        receive(saveAs, dump);
        if (HasFatalFailure()) return;
        transmit(QString::fromStdString(dumpFile), dump.size());
        if (HasFatalFailure()) return;
        if (round == kBaselineRound) baseline = footprint();
    }
    const Footprint last = footprint();

    const long grownKiB = last.anonymousKiB - baseline.anonymousKiB;
    std::printf("After round %d: %ld KiB anonymous, %ld threads, %ld descriptors; after round %d: %ld KiB "
                "(%+ld KiB, %+.2f KiB a round), %ld threads, %ld descriptors. Receptions made again after a "
                "loss: %d; ports that would not open at first: %d\n",
                kBaselineRound, baseline.anonymousKiB, baseline.threads, baseline.descriptors, kRounds,
                last.anonymousKiB, grownKiB, double(grownKiB) / (kRounds - kBaselineRound), last.threads,
                last.descriptors, losses_, portErrors_);
    RecordProperty("anonymous_kib_growth", std::to_string(grownKiB));
    EXPECT_EQ(last.threads, baseline.threads);
    EXPECT_EQ(last.descriptors, baseline.descriptors);
#if defined(__SANITIZE_ADDRESS__)
    std::printf("Memory is not checked under AddressSanitizer: its quarantine keeps freed blocks, and its "
                "shadow memory grows with them.\n");
#else
    EXPECT_LE(grownKiB, kAllowedGrowthKiB);
#endif
}

}  // namespace
