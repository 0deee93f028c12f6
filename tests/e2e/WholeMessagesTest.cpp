// TRANSMIT to a JACK program that takes every event as a whole message, as
// jackd's ALSA MIDI driver does: a SysEx that comes in several events is
// lost there. The simulator with --whole-events drops every event that is
// not a whole message, and says so.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "e2e/ProgramE2E.h"
#include "support/Bytes.h"
#include "support/Dialogs.h"
#include "support/TestFiles.h"
#include "support/Wait.h"

using namespace zuxtest;

namespace {

// The sizes of the events the simulator dropped, from its log.
std::vector<std::size_t> droppedEvents(const std::string& logFile) {
    const Bytes log = readFile(logFile);
    std::istringstream lines(std::string(log.begin(), log.end()));
    std::vector<std::size_t> sizes;
    std::size_t size = 0;
    for (std::string line; std::getline(lines, line);)
        if (std::sscanf(line.c_str(), "zuxsim: dropped a %zu-byte event", &size) == 1) sizes.push_back(size);
    return sizes;
}

TEST_F(ProgramE2E, EachMessageReachesAJackProgramAsOneEvent) {
    Bytes twenty;
    for (unsigned i = 0; i < 20; ++i) twenty = join(twenty, sysex(300, i, i < 19 ? 0x01 : 0x7E));
    struct Case {
        const char* what;
        Bytes dump;
        bool arrives;  // else: dropped in pieces
    } cases[] = {
        {"twenty 300-byte messages, each whole", twenty, true},
        // No JACK port buffer (32 KiB) holds it: it goes in as few pieces
        // as fit, which only a receiver that joins them can take.
        {"one 65,536-byte message", sysex(65536, 21), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string received = dir() + "/received" + std::to_string(++n) + ".syx";
        startProgram({"--whole-events", "--receive-to", received});
        ASSERT_FALSE(HasFatalFailure());
        choose(form->ComboBox1, "zuxsim:in");
        ASSERT_FALSE(HasFatalFailure());
        const std::string file = dir() + "/restore.ZUX";
        ASSERT_TRUE(writeFile(file, c.dump));
        typeIntoFileDialog(QString::fromStdString(file));
        click(form->Button1);

        EXPECT_EQ(log(), (QStringList{"TRANSMIT:start", "TRANSMIT:executing",
                                      QStringLiteral("TRANSMIT:completed(%1byte)").arg(c.dump.size())}));
        const std::string simLog = dir() + "/zuxsim-" + std::to_string(n) + ".log";
        const auto taken = [&] {
            const auto dropped = droppedEvents(simLog);
            return readFile(received).size() + std::accumulate(dropped.begin(), dropped.end(), std::size_t{0});
        };
        EXPECT_TRUE(waitFor([&] { return taken() >= c.dump.size(); }));
        if (c.arrives) {
            EXPECT_EQ(readFile(received), c.dump);
            EXPECT_EQ(droppedEvents(simLog), std::vector<std::size_t>{});
        } else {
            EXPECT_LE(droppedEvents(simLog).size(), 3u);
        }
        stopProgram();
    }
}

}  // namespace
