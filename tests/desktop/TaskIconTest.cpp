// The task icon's signals as a dock receives them, on a private session bus,
// and its silence where there is no bus.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/TaskIcon.h"
#include "support/QtPrinters.h"
#include "support/SessionBus.h"

namespace {

using zuxtest::holdsBack;
using zuxtest::LauncherEntryRecorder;
using zuxtest::PrivateSessionBus;

class TaskIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start()) << bus.error().toStdString();
        recorder = std::make_unique<LauncherEntryRecorder>(bus.connect(QStringLiteral("dock")));
        ASSERT_TRUE(recorder->subscribed());
        program = bus.connect(QStringLiteral("program"));
        icon = std::make_unique<TaskIcon>(program, QStringLiteral(ZUX_APP_ID));
    }

    // Shows `value` and waits until the dock has it, at once or when its
    // turn came, so that the next value is not merged into it.
    bool showAndAwait(double value) {
        const qsizetype before = recorder->updates().size();
        icon->showProgress(value);
        return recorder->waitForCount(before + 1);
    }

    // How many updates the dock has once everything the icon sent is in.
    // The icon must hold nothing back, or one more would still come.
    qsizetype settled() {
        EXPECT_FALSE(holdsBack(*icon)) << "a progress value is still held back";
        return recorder->sync(program);
    }

    QList<double> progressValues() const {
        QList<double> out;
        for (const auto& u : recorder->updates()) out << u.properties.value("progress").toDouble();
        return out;
    }

    QList<bool> progressVisible() const {
        QList<bool> out;
        for (const auto& u : recorder->updates()) out << u.properties.value("progress-visible").toBool();
        return out;
    }

    PrivateSessionBus bus;
    std::unique_ptr<LauncherEntryRecorder> recorder;
    QDBusConnection program{QString()};  // the icon's own connection
    std::unique_ptr<TaskIcon> icon;
};

// What a dock holds after an update: the icon sends all of it each time.
struct DockState {
    double progress = 0.0;
    bool progressVisible = false;
    qint64 count = 0;
    bool countVisible = false;
    bool urgent = false;
};

QVariantMap state(const DockState& s) {
    return {{"progress", s.progress}, {"progress-visible", s.progressVisible},
            {"count", s.count},       {"count-visible", s.countVisible},
            {"urgent", s.urgent}};
}

TEST_F(TaskIconTest, ProgressRisesAndEndsHidden) {
    for (double v : {0.0, 0.25, 0.5, 0.75, 1.0}) ASSERT_TRUE(showAndAwait(v)) << v;
    icon->hideProgress();
    ASSERT_EQ(settled(), 6);

    EXPECT_EQ(progressValues(), (QList<double>{0.0, 0.25, 0.5, 0.75, 1.0, 1.0}));
    EXPECT_EQ(progressVisible(), (QList<bool>{true, true, true, true, true, false}));
    for (const auto& u : recorder->updates()) {
        // Docks match the entry by this URI: it must name the installed desktop entry.
        EXPECT_EQ(u.appUri, "application://" ZUX_APP_ID ".desktop");
        EXPECT_EQ(u.path, "/");
        EXPECT_EQ(u.properties.value("progress").metaType(), QMetaType::fromType<double>());
    }
    EXPECT_TRUE(QFile::exists(QStringLiteral(ZUX_SOURCE_DIR "/app/" ZUX_APP_ID ".desktop")));
}

TEST_F(TaskIconTest, OutOfRangeProgressIsClamped) {
    for (double v : {-0.5, 7.0, std::nan("")}) ASSERT_TRUE(showAndAwait(v)) << v;
    ASSERT_EQ(settled(), 3);
    EXPECT_EQ(progressValues(), (QList<double>{0.0, 1.0, 0.0}));
}

TEST_F(TaskIconTest, ABurstSendsTheFirstValueAtOnceAndTheLastOneWhenItsTurnComes) {
    const QTimer* turn = icon->findChild<QTimer*>();
    ASSERT_NE(turn, nullptr);
    QSignalSpy turns(turn, &QTimer::timeout);
    for (int i = 1; i <= 100; ++i) icon->showProgress(i / 100.0);
    // Right after the burst, the dock has the first value only.
    EXPECT_EQ(recorder->sync(program), 1);
    // The last one goes out when the icon's turn comes, and nothing after it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return turns.count() > 0; }, 5000));
    ASSERT_EQ(settled(), 2);
    EXPECT_EQ(turns.count(), 1);
    EXPECT_EQ(progressValues(), (QList<double>{0.01, 1.0}));
}

TEST_F(TaskIconTest, AStreamOfValuesIsThinnedToTheRateLimit) {
    const QTimer* turn = icon->findChild<QTimer*>();
    ASSERT_NE(turn, nullptr);
    QSignalSpy turns(turn, &QTimer::timeout);
    // A transfer reports far more often than a dock needs: here ten values
    // between the icon's turns, the stream going on across them.
    constexpr int kBursts = 10;
    for (int b = 1; b <= kBursts; ++b) {
        for (int i = 1; i <= 10; ++i) icon->showProgress(((b - 1) * 10 + i) / 100.0);
        // Held-back values go out while the stream runs, not only after it ends.
        const double last = (b * 10) / 100.0;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            recorder->sync(program);
            return !recorder->updates().isEmpty() &&
                   recorder->updates().last().properties.value("progress").toDouble() == last;
        }, 5000)) << "burst " << b;
    }
    const qsizetype count = settled();

    EXPECT_GE(turns.count(), 1);
    // At most one at once (its turn had come) and one at its turn per burst,
    // however slow the machine.
    EXPECT_LE(count, 2 * kBursts) << "values went out on their own";
    const QList<double> values = progressValues();
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.last(), 1.0);
}

TEST(TaskIconHeldBack, TheHeldBackValueGoesOutWithTheNextUpdateAndNothingFollowsIt) {
    struct Case {
        const char* next;
        std::function<void(TaskIcon&)> call;
        QVariantMap sent;
    };
    const Case cases[] = {
        {"hiding the progress", [](TaskIcon& i) { i.hideProgress(); }, state({.progress = 0.9})},
        {"a count", [](TaskIcon& i) { i.showCount(7); },
         state({.progress = 0.9, .progressVisible = true, .count = 7, .countVisible = true})},
        {"urgency", [](TaskIcon& i) { i.setUrgent(true); },
         state({.progress = 0.9, .progressVisible = true, .urgent = true})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        PrivateSessionBus bus;  // one each, so no case sees another's updates
        ASSERT_TRUE(bus.start()) << bus.error().toStdString();
        LauncherEntryRecorder dock(bus.connect(QStringLiteral("dock")));
        ASSERT_TRUE(dock.subscribed());
        const QDBusConnection program = bus.connect(QStringLiteral("program"));
        TaskIcon icon(program, QStringLiteral(ZUX_APP_ID));

        icon.showProgress(0.1);
        icon.showProgress(0.9);  // held back by the rate limit
        c.call(icon);
        EXPECT_FALSE(holdsBack(icon));
        ASSERT_EQ(dock.sync(program), 2);
        EXPECT_EQ(dock.updates()[0].properties, state({.progress = 0.1, .progressVisible = true}));
        EXPECT_EQ(dock.updates()[1].properties, c.sent);
    }
}

TEST_F(TaskIconTest, CountAndUrgentAreCarried) {
    icon->showCount(3);
    icon->showCount(5'000'000'000);  // int64 on the bus, as docks read it
    icon->setUrgent(true);
    icon->setUrgent(true);  // no change: nothing sent
    icon->hideCount();
    icon->hideCount();
    icon->setUrgent(false);
    ASSERT_EQ(settled(), 5);

    const QVariantMap expected[] = {
        state({.count = 3, .countVisible = true}),
        state({.count = 5'000'000'000, .countVisible = true}),
        state({.count = 5'000'000'000, .countVisible = true, .urgent = true}),
        state({.count = 5'000'000'000, .urgent = true}),
        state({.count = 5'000'000'000}),
    };
    for (qsizetype i = 0; i < std::ssize(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder->updates()[i].properties, expected[i]);
    }
    EXPECT_EQ(recorder->updates()[0].properties.value("count").metaType(), QMetaType::fromType<qlonglong>());
}

TEST_F(TaskIconTest, ADestroyedIconTakesBackWhatItShowed) {
    icon->showProgress(0.4);
    icon->showCount(2);
    icon->setUrgent(true);
    icon.reset();
    ASSERT_EQ(recorder->sync(program), 4);
    EXPECT_EQ(recorder->updates().last().properties, state({.progress = 0.4, .count = 2}));
}

// The program's own icon (the default constructor) speaks on the session bus
// under the installed entry's name. A process of its own, where the session
// bus is opened from DBUS_SESSION_BUS_ADDRESS set by the fixture.
TEST(TaskIconOnTheSessionBus, TheProgramsIconIsHeardThere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PrivateSessionBus bus;
            if (!bus.start()) std::exit(2);
            bus.exportAddress();
            LauncherEntryRecorder dock(bus.connect(QStringLiteral("dock")));
            TaskIcon icon;
            icon.showProgress(0.5);
            const bool heard = dock.subscribed() && dock.waitForCount(1) &&
                               dock.updates()[0].appUri == "application://" ZUX_APP_ID ".desktop";
            if (!heard) std::fputs("no update with the program's app_uri\n", stderr);
            std::exit(heard ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What `run` writes to standard error, Qt's messages included.
std::string stderrOf(const std::function<void()>& run) {
    std::fflush(stderr);
    std::FILE* caught = std::tmpfile();
    const int saved = ::dup(2);
    ::dup2(::fileno(caught), 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    std::rewind(caught);
    for (int c; (c = std::fgetc(caught)) != EOF;) text += static_cast<char>(c);
    std::fclose(caught);
    return text;
}

// Ends a death test's child: status 0 when `run` printed nothing, else 1,
// with what it printed for the failure message.
[[noreturn]] void exitZeroIfSilent(const std::function<void()>& run) {
    const std::string printed = stderrOf(run);
    std::fputs(printed.c_str(), stderr);
    std::exit(printed.empty() ? 0 : 1);
}

// Where there is no session bus (a bare X server, a service account, the
// tests), the icon must cost nothing: no crash, and no Qt warning on standard
// error. Each case runs in a process of its own, since the session bus is
// opened once per process; that process's start-up may print, so only what
// the icon prints counts.
TEST(TaskIconWithoutBus, StaysSilent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Ends once the connection knows its bus is gone, so that it has done
    // with everything the icon sent; exits with 3 when a wait fails.
    const auto useIt = [](TaskIcon& icon, const QDBusConnection& connection) {
        icon.showProgress(0.3);
        icon.showProgress(0.6);  // held back: it goes when its turn comes
        if (!QTest::qWaitFor([&] { return !holdsBack(icon); }, 5000)) std::exit(3);
        icon.showCount(4);
        icon.setUrgent(true);
        icon.hideProgress();
        icon.hideCount();
        if (!QTest::qWaitFor([&] { return !connection.isConnected(); }, 5000)) std::exit(3);
    };

    EXPECT_EXIT(exitZeroIfSilent([&] {
                    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuxtest/bus");
                    TaskIcon icon;
                    useIt(icon, QDBusConnection::sessionBus());
                }),
                ::testing::ExitedWithCode(0), "")
        << "the session bus points nowhere";

    EXPECT_EXIT(exitZeroIfSilent([&] {
                    PrivateSessionBus bus;
                    if (!bus.start()) std::exit(2);
                    const QDBusConnection program = bus.connect(QStringLiteral("program"));
                    TaskIcon icon(program, QStringLiteral(ZUX_APP_ID));
                    icon.showProgress(0.1);
                    bus.stop();  // the desktop session ends under the program
                    useIt(icon, program);
                }),
                ::testing::ExitedWithCode(0), "")
        << "the session bus goes away";
}

}  // namespace
