/*
 * Runs a private dbus-daemon as a child, takes its address from the first line it prints, and
 * hands out named connections that are closed before the daemon ends. exportAddress saves the old
 * DBUS_SESSION_BUS_ADDRESS once and stop() puts it back. LauncherEntryRecorder subscribes to
 * Update signals and to its own marker, and sync counts the updates that had come when its marker
 * returned.
 */
#include "support/SessionBus.h"

#include <QDBusArgument>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <atomic>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include "app/TaskIcon.h"

namespace zuxtest {

namespace {

const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
// The recorder's own marker signal, which no dock listens for.
const QString kMarkerPath = QStringLiteral("/zuxtest");
const QString kMarkerInterface = QStringLiteral("zuxtest.Recorder");
const QString kMarkerMember = QStringLiteral("Marker");

// A process-wide serial keeps names distinct, e.g. connect("watcher") twice gives
// zuxtest-watcher-1, then zuxtest-watcher-2.
QString uniqueConnectionName(const QString& name) {
    static std::atomic<int> serial{0};
    return QStringLiteral("zuxtest-%1-%2").arg(name).arg(++serial);
}

}  // namespace

PrivateSessionBus::~PrivateSessionBus() {
    for (const QString& name : std::as_const(connections_)) QDBusConnection::disconnectFromBus(name);
    stop();
}

bool PrivateSessionBus::start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon is not installed (tools/install-deps.sh test)");
        return false;
    }
    daemon_.setProgram(program);
    // --nofork keeps it our child, so stop() ends it; the address comes on stdout.
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
    // Its complaints (a container may refuse it a higher file limit) are
    // kept for error(), out of the tests' own standard error.
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    // Dies with the test, also when a timeout kills it, so no daemon outlives the tests.
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec; the parent id check catches a parent that died
    // before prctl took effect.
    daemon_.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
    });
    daemon_.start(QIODevice::ReadOnly);
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // Reads until a full line came or 10 s passed in all, each wait given only the time left, e.g.
    // 7000 ms after 3 s.
    while (!out.contains('\n') && clock.elapsed() < 10000) {
        if (!daemon_.waitForReadyRead(static_cast<int>(10000 - clock.elapsed()))) break;
        out += daemon_.readAllStandardOutput();
    }
    // The address is the first line, trimmed; when none came, the error holds the process error
    // and its standard error.
    address_ = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon gave no address: ") + daemon_.errorString() +
                 QLatin1Char('\n') + QString::fromLocal8Bit(daemon_.readAllStandardError());
        stop();
        return false;
    }
    return true;
}

void PrivateSessionBus::stop() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    // Restores the environment only if exportAddress ran, unsetting the variable when it had not
    // been set before.
    if (exported_) {
        if (hadOldAddress_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        exported_ = false;
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) {
    const QString unique = uniqueConnectionName(name);
    connections_ << unique;
    return QDBusConnection::connectToBus(address_, unique);
}

void PrivateSessionBus::exportAddress() {
    if (!exported_) {
        // The old value is saved on the first call only, so repeated calls still restore what was
        // there before the bus.
        hadOldAddress_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        oldAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        exported_ = true;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
}

LauncherEntryRecorder::LauncherEntryRecorder(QDBusConnection bus) : bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    // Empty service and path match any sender and object; subscribed_ needs both match rules and
    // the later ping reply.
    subscribed_ = bus_.connect(QString(), QString(), kInterface, QStringLiteral("Update"), this,
                               SLOT(onUpdate(QDBusMessage))) &&
                  bus_.connect(QString(), kMarkerPath, kMarkerInterface, kMarkerMember, this,
                               SLOT(onMarker(QDBusMessage)));
    // The bus handles one connection's messages in order: once it has answered
    // this call, it has the match rules sent before it.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    // A blocking call, so the constructor returns only after the bus answered.
    subscribed_ = subscribed_ && bus_.call(ping).type() == QDBusMessage::ReplyMessage;
}

bool LauncherEntryRecorder::waitForCount(qsizetype count, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor([&] { return updates_.size() >= count; },
                           static_cast<int>(timeout.count()));
}

qsizetype LauncherEntryRecorder::sync(const QDBusConnection& sender, std::chrono::milliseconds timeout) {
    // Each marker gets a fresh serial, so a marker left from an earlier sync never ends this wait.
    const int serial = ++markersSent_;
    QDBusMessage marker = QDBusMessage::createSignal(kMarkerPath, kMarkerInterface, kMarkerMember);
    marker << serial;
    if (!sender.send(marker)) return -1;
    // markerBack_ is set by onMarker, which runs in the event loop qWaitFor spins.
    if (!QTest::qWaitFor([&] { return markerBack_ == serial; }, static_cast<int>(timeout.count()))) return -1;
    return atMarker_;
}

QVariantMap LauncherEntryRecorder::merged() const {
    QVariantMap state;
    // Later updates overwrite earlier keys, e.g. progress 0.2 then 0.5 merges to 0.5, while a key
    // sent once stays.
    for (const Update& u : updates_) state.insert(u.properties);
    return state;
}

void LauncherEntryRecorder::onUpdate(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    Update update;
    update.path = message.path();
    // A message of another shape is kept with only its path, its uri and properties empty.
    if (args.size() == 2) {
        update.appUri = args[0].toString();
        update.properties = qdbus_cast<QVariantMap>(args[1]);
    }
    // Also one of the wrong shape, for the test to see.
    updates_ << update;
}

void LauncherEntryRecorder::onMarker(const QDBusMessage& message) {
    markerBack_ = message.arguments().value(0).toInt();
    atMarker_ = updates_.size();
}

bool holdsBack(const TaskIcon& icon) {
    // The first QTimer child found counts as the icon's turn; an active one means a value is held
    // back.
    const QTimer* turn = icon.findChild<QTimer*>();
    return turn && turn->isActive();
}

}  // namespace zuxtest
