// A private session bus for tests that watch what the program tells the
// desktop, and a recorder of the launcher-entry signals sent on it.
//
//   zuxtest::PrivateSessionBus bus;
//   ASSERT_TRUE(bus.start()) << bus.error().toStdString();  // dbus-daemon --session
//   zuxtest::LauncherEntryRecorder updates(bus.connect("watcher"));
//   QDBusConnection program = bus.connect("program");
//   TaskIcon icon(program, "some.Id");
//   icon.showProgress(0.5);
//   ASSERT_EQ(updates.sync(program), 1);  // one came, and no other after it
//
// QDBusConnection::sessionBus() is opened once per process from
// DBUS_SESSION_BUS_ADDRESS: code that uses it sees this bus only when
// exportAddress() ran before anything in the process touched the session bus
// (ctest runs each test in a process of its own).
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>

class TaskIcon;

namespace zuxtest {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    // Closes the connections made here, then stops the daemon.
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the daemon and waits for its address; false (see error()) when
    // dbus-daemon is missing or does not answer within 10 s.
    bool start();
    // Ends the daemon, as when a desktop session goes away: the connections
    // made here stay open, to find their bus gone.
    void stop();

    QString address() const { return address_; }
    QString error() const { return error_; }
    // A new connection to this bus under a name unique in the process,
    // closed with the bus.
    QDBusConnection connect(const QString& name);
    // Points DBUS_SESSION_BUS_ADDRESS here (see above), and back when the bus ends.
    void exportAddress();

private:
    QProcess daemon_;
    QString address_;
    QString error_;
    QStringList connections_;
    bool exported_ = false;
    QByteArray oldAddress_;
    bool hadOldAddress_ = false;
};

// Every com.canonical.Unity.LauncherEntry.Update that reaches `bus`, from any
// sender and object path, in the order received.
class LauncherEntryRecorder : public QObject {
    Q_OBJECT
public:
    struct Update {
        QString path;
        QString appUri;
        QVariantMap properties;
    };

    // Returns once the bus has taken the subscription, so nothing sent after
    // the constructor is missed.
    explicit LauncherEntryRecorder(QDBusConnection bus);
    bool subscribed() const { return subscribed_; }

    const QList<Update>& updates() const { return updates_; }
    // Runs the event loop until `count` updates are in; false after timeout.
    bool waitForCount(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends a marker on `sender` and runs the event loop until it is back:
    // the bus keeps one sender's messages in order, so every update sent
    // there before this call has come by then, and none sent after it.
    // Returns how many updates had come when the marker did; -1 when it
    // never came. What a sender may still send later (a held-back value)
    // is the caller's to rule out.
    qsizetype sync(const QDBusConnection& sender,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The state a dock would draw: every update's properties applied in turn.
    QVariantMap merged() const;

private slots:
    void onUpdate(const QDBusMessage& message);
    void onMarker(const QDBusMessage& message);

private:
    QDBusConnection bus_;
    QList<Update> updates_;
    bool subscribed_ = false;
    int markersSent_ = 0;
    int markerBack_ = 0;       // the serial of the last marker back
    qsizetype atMarker_ = -1;  // how many updates had come then
};

// Whether `icon` holds a progress value back for its turn: one more update
// is then still to come.
bool holdsBack(const TaskIcon& icon);

}  // namespace zuxtest
