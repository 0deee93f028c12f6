#include "midi/transports/JackClient.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jack/midiport.h>

#include "midi/Log.h"
#include "midi/transports/JackBridges.h"
#include "midi/transports/JackPorts.h"
#include "midi/transports/JackStreams.h"
#include "midi/transports/OurPorts.h"

namespace midi {

namespace {

// Clients whose server died and that are not closed yet. libjack must not
// be asked for a new client meanwhile: a failed open then makes the later
// close of the dead one crash inside the library. So a dead client is
// closed at once, and no new one is made before.
std::atomic<int> deadClients{0};

// Clients of PipeWire's libjack whose server died: never closed, as the
// library cannot close them (see closeWhenDead), and kept with their object,
// which the library's threads may still call back, for the program's life.
void keepForever(std::shared_ptr<void> client) {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard lock(mutex);
    kept->push_back(std::move(client));
}


std::string statusWords(jack_status_t status) {
    static const std::pair<int, const char*> kWords[] = {
        {JackServerFailed, "cannot connect to the JACK server"},
        {JackServerError, "communication error with the JACK server"},
        {JackNoSuchClient, "no such client"},
        {JackInitFailure, "cannot initialise the client"},
        {JackShmFailure, "cannot reach the server's shared memory"},
        {JackVersionError, "the server speaks another protocol version"},
        {JackBackendError, "the server's backend failed"},
        {JackClientZombie, "the server dropped the client"},
        {JackNameNotUnique, "the client name is taken"},
        {JackInvalidOption, "an option is not valid"},
        {JackFailure, "the operation failed"},
    };
    std::string words;
    for (const auto& [bit, text] : kWords)
        if (status & bit) words += (words.empty() ? "" : ", ") + std::string(text);
    return words.empty() ? "JACK gave no reason" : "JACK: " + words;
}

// libjack runs its threads with asynchronous cancellation, and
// jack_client_close cancels them, also while one is in a callback of ours: a
// server that dies wakes our closer while the shutdown callback still runs.
// Cancelled there, inside a noexcept function or with a lock held, the
// program would abort or hang; so each callback holds a cancel off until it
// has returned. The cancel state is restored by a plain call, never by a
// destructor: a cancel acted on there would abort the program too.
template <class Callback>
decltype(auto) withoutCancel(Callback&& callback) {
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    if constexpr (std::is_void_v<decltype(callback())>) {
        callback();
        pthread_setcancelstate(previous, nullptr);
    } else {
        auto result = callback();
        pthread_setcancelstate(previous, nullptr);
        return result;
    }
}

void libraryMessage(const char* text) {
    withoutCancel([&] { qCDebug(zuxJack) << "libjack:" << text; });
}

// The library's own messages go to the diagnostic channel, not to stderr.
void routeLibraryMessages() {
    static const bool once = [] {
        jack_set_error_function(&libraryMessage);
        jack_set_info_function(&libraryMessage);
        return true;
    }();
    (void)once;
}

// jack2's libjack opens its metadata database even to find that no server
// runs: jack_client_open(JackNoStartServer) then took 4 to 97 ms and 2 MiB
// of resident memory on the development machine (a start-up without JACK
// takes about 25 ms and 29 MiB in all). A jack2 server listens on a socket
// in /dev/shm, so look for that first. Other libjacks (PipeWire's, under
// pw-jack) and a promiscuous server are always asked.
bool noJack2Server() {
    if (std::strncmp(jack_get_version_string(), "1.9.", 4) != 0) return false;
    if (std::getenv("JACK_PROMISCUOUS_SERVER")) return false;
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    const std::string socket = "/dev/shm/jack_" + std::string(name && *name ? name : "default") + "_" +
                               std::to_string(getuid()) + "_0";
    struct stat st {};
    return stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode);
}

}  // namespace

std::shared_ptr<JackClient> JackClient::connect(const std::string& name, std::string& reason) {
    routeLibraryMessages();
    if (deadClients.load() > 0) {
        reason = "the connection to the JACK server that went away is still open";
        qCDebug(zuxJack) << "no new JACK client:" << reason.c_str();
        return nullptr;
    }
    if (noJack2Server()) {
        reason = "no JACK server is running";
        qCDebug(zuxJack) << "no JACK client:" << reason.c_str();
        return nullptr;
    }
    jack_status_t status{};
    jack_client_t* handle = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!handle) {
        reason = statusWords(status);
        qCDebug(zuxJack) << "no JACK client:" << reason.c_str();
        return nullptr;
    }
    std::shared_ptr<JackClient> self(new JackClient);
    self->client_ = handle;
    self->pipeWire_ = std::strstr(jack_get_version_string(), "PipeWire") != nullptr;
    self->closer_ = std::thread([raw = self.get()] { raw->closeWhenDead(); });
    jack_set_process_callback(handle, &JackClient::process, self.get());
    jack_on_info_shutdown(handle, &JackClient::shutdown, self.get());
    // PipeWire's libjack 0.3 tells only this one when its daemon goes away.
    jack_on_shutdown(handle, &JackClient::shutdownWithoutReason, self.get());
    jack_set_xrun_callback(handle, &JackClient::xrun, self.get());
    jack_set_port_connect_callback(handle, &JackClient::portConnect, self.get());
    jack_set_port_registration_callback(handle, &JackClient::portRegistration, self.get());
    if (jack_activate(handle) != 0) {
        reason = "JACK would not activate our client";
        qCDebug(zuxJack) << reason.c_str();
        return nullptr;
    }
    qCDebug(zuxJack) << "connected to the JACK server as" << jack_get_client_name(handle);
    return self;
}

JackClient::JackClient() { sem_init(&callbackEnded_, 0, 0); }

JackClient::~JackClient() {
    {
        std::lock_guard lock(closerMutex_);
        quitting_ = true;
    }
    closerWake_.notify_all();
    if (closer_.joinable()) closer_.join();
    std::lock_guard lock(apiMutex_);
    if (client_) {
        jack_client_close(client_);
        qCDebug(zuxJack) << "left the JACK server";
    }
    sem_destroy(&callbackEnded_);
}

// Closes the client as soon as its server has died. After the server died
// the library only tears down its own side, which returns at once.
// PipeWire's libjack (1.4) cannot: closing frees the buffers of a port that
// is still connected a second time, and the program aborts. Its client is
// left open instead, and no call reaches the library again; a new client
// of that library may be opened beside it.
void JackClient::closeWhenDead() {
    std::unique_lock wait(closerMutex_);
    closerWake_.wait(wait, [&] { return quitting_ || !alive(); });
    if (alive()) return;
    const std::string why = shutdownReason_;
    wait.unlock();
    std::lock_guard lock(apiMutex_);
    if (pipeWire_) {
        // Null only while the last owner destroys this object.
        if (auto self = weak_from_this().lock()) keepForever(std::move(self));
    } else {
        jack_client_close(client_);
    }
    client_ = nullptr;
    --deadClients;
    qCDebug(zuxJack).nospace() << "the JACK server went away (" << why.c_str() << "); our client is "
                               << (pipeWire_ ? "left open" : "closed");
}

std::vector<PortInfo> JackClient::list(Direction direction) {
    std::vector<PortInfo> found;
    std::lock_guard lock(apiMutex_);
    if (!client_ || !alive()) return found;
    // Inputs of ours take what other clients' outputs send, and the reverse.
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                        direction == Direction::Input ? JackPortIsOutput : JackPortIsInput);
    for (const char** name = names; name && *name; ++name) {
        jack_port_t* port = jack_port_by_name(client_, *name);
        if (!port || jack_port_is_mine(client_, port)) continue;
        PortInfo info;
        info.id = info.name = *name;
        info.paced = (jack_port_flags(port) & JackPortIsPhysical) != 0;
        if (auto bridge = bridgePort(viewOf(port))) {
            // Every bridge drops or mangles a dump sent through it, and none
            // tells the sender: a restore would report success and reach
            // nothing. So a bridge is never offered as a destination.
            if (direction == Direction::Output) continue;
            info.name = std::move(bridge->shownName);
            info.bridgeOf = std::move(bridge->standsFor);
        }
        found.push_back(std::move(info));
    }
    if (names) jack_free(names);
    return found;
}

// The port called `name`, if it is still there and faces the right way.
bool JackClient::hasPort(const std::string& name, Direction direction) {
    std::lock_guard lock(apiMutex_);
    if (!client_ || !alive()) return false;
    jack_port_t* p = jack_port_by_name(client_, name.c_str());
    if (!p) return false;
    const int flags = jack_port_flags(p);
    return direction == Direction::Input ? (flags & JackPortIsOutput) : (flags & JackPortIsInput);
}

MMRESULT JackClient::openInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputPort>& opened,
                               std::string& reason) {
    if (!hasPort(port.id, Direction::Input)) return MIDIERR_PORTGONE;
    return openJackInput(shared_from_this(), port.id, sink, opened, reason);
}

MMRESULT JackClient::openOutput(const PortInfo& port, std::unique_ptr<OutputPort>& opened,
                                std::string& reason) {
    if (!hasPort(port.id, Direction::Output)) return MIDIERR_PORTGONE;
    return openJackOutput(shared_from_this(), port.id, port.paced, opened, reason);
}

jack_port_t* JackClient::registerPort(bool input, std::string& reason) {
    std::lock_guard lock(apiMutex_);
    if (!client_ || !alive()) return nullptr;
    for (int n = 1; n <= static_cast<int>(kMembers) + 1; ++n) {
        const std::string name = ourPortName(input, n);
        if (jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   input ? JackPortIsInput : JackPortIsOutput, 0))
            return port;
        if (!alive()) break;
    }
    reason = "JACK refused to register a MIDI port";
    return nullptr;
}

void JackClient::unregisterPort(jack_port_t* port) {
    std::lock_guard lock(apiMutex_);
    if (client_ && alive()) jack_port_unregister(client_, port);
}

MMRESULT JackClient::connectPort(jack_port_t* port, bool input, const std::string& peer, std::string& reason) {
    {
        std::lock_guard lock(apiMutex_);
        if (!client_ || !alive()) return MIDIERR_PORTGONE;
        const char* ours = jack_port_name(port);
        const int rc = input ? jack_connect(client_, peer.c_str(), ours) : jack_connect(client_, ours, peer.c_str());
        if (rc != 0 && rc != EEXIST) {
            if (!jack_port_by_name(client_, peer.c_str())) return MIDIERR_PORTGONE;
            reason = "JACK refused to connect " + peer + " (error " + std::to_string(rc) + ")";
            return MMSYSERR_ERROR;
        }
    }
    // Our copy of the graph shows the connection a moment later, and JACK
    // calls us back then; until it does, the port would look disconnected,
    // that is gone.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const std::uint64_t seen = graphChanges();
        if (connected(port, peer)) break;
        std::unique_lock wait(graphMutex_);
        const bool changed = graphWake_.wait_until(wait, limit, [&] { return graphChanges() != seen || !alive(); });
        if (!changed || !alive()) {
            reason = "JACK did not connect " + peer;
            return alive() ? MMSYSERR_ERROR : MIDIERR_PORTGONE;
        }
    }
    qCDebug(zuxJack) << "connected" << (input ? "from" : "to") << peer.c_str();
    return MMSYSERR_NOERROR;
}

bool JackClient::join(Member* member) {
    std::lock_guard lock(membersMutex_);
    for (auto& slot : members_)
        if (!slot.load()) {
            slot.store(member);
            return true;
        }
    return false;
}

void JackClient::leave(Member* member) {
    {
        std::lock_guard lock(membersMutex_);
        for (auto& slot : members_)
            if (slot.load() == member) slot.store(nullptr);
    }
    // A callback under way may have picked the member up before: wait for
    // it to end (an odd count means one is running). It posts the semaphore
    // as it ends, once it sees a member waiting.
    const std::uint64_t seen = callbacks_.load();
    if (seen % 2 == 0) return;
    ++leaving_;
    timespec limit{};
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += 2;
    while (callbacks_.load() == seen && alive()) {
        if (sem_timedwait(&callbackEnded_, &limit) != 0 && errno == ETIMEDOUT) break;
    }
    --leaving_;
}

bool JackClient::disconnectOthers(jack_port_t* port, const std::string& peer) {
    std::lock_guard lock(apiMutex_);
    if (!client_ || !alive()) return false;
    const char** names = jack_port_get_all_connections(client_, port);
    bool others = false;
    for (const char** name = names; name && *name; ++name) {
        if (peer == *name) continue;
        others = true;
        const int rc = jack_port_flags(port) & JackPortIsInput ? jack_disconnect(client_, *name, jack_port_name(port))
                                                                : jack_disconnect(client_, jack_port_name(port), *name);
        qCDebug(zuxJack) << "removed a connection of our port with" << *name << (rc == 0 ? "" : "(refused)");
    }
    if (names) jack_free(names);
    return others;
}

bool JackClient::connected(jack_port_t* port, const std::string& peer) {
    std::lock_guard lock(apiMutex_);
    return client_ && alive() && jack_port_connected_to(port, peer.c_str()) > 0;
}

int JackClient::process(jack_nframes_t frames, void* arg) {
    return withoutCancel([&] { return static_cast<JackClient*>(arg)->cycle(frames); });
}

int JackClient::cycle(jack_nframes_t frames) {
    callbacks_.fetch_add(1);  // odd: members are in use
    const jack_nframes_t now = jack_last_frame_time(client_);
    bool missed = haveLastFrame_ && jackstream::cyclesMissedBetween(lastFrame_, lastFrames_, now);
    lastFrame_ = now;
    lastFrames_ = frames;
    haveLastFrame_ = true;
    const std::uint32_t xruns = xruns_.load(std::memory_order_acquire);
    if (xruns != xrunsSeen_) {
        xrunsSeen_ = xruns;
        missed = true;
    }
    for (auto& slot : members_)
        if (Member* member = slot.load()) {
            // A port missed nothing on its first cycle: it was not there
            // before. (PipeWire runs a client only once it is connected, so
            // its first cycle comes after a long pause.)
            member->process(frames, missed && member->cycled_);
            member->cycled_ = true;
        }
    callbacks_.fetch_add(1);
    if (leaving_.load(std::memory_order_relaxed) > 0) sem_post(&callbackEnded_);
    return 0;
}

void JackClient::shutdown(jack_status_t status, const char* reason, void* arg) {
    withoutCancel([&] { static_cast<JackClient*>(arg)->serverWentAway(status, reason); });
}

void JackClient::shutdownWithoutReason(void* arg) {
    withoutCancel([&] {
        static_cast<JackClient*>(arg)->serverWentAway(jack_status_t(JackFailure | JackServerError), nullptr);
    });
}

void JackClient::serverWentAway(jack_status_t status, const char* reason) {
    {
        std::lock_guard lock(closerMutex_);
        shutdownReason_ = statusWords(status) + (reason && *reason ? std::string(": ") + reason : "");
        if (!shutdown_.exchange(true)) ++deadClients;
    }
    closerWake_.notify_all();
    sem_post(&callbackEnded_);  // no callback is coming any more
    {
        std::lock_guard wake(graphMutex_);
        graphWake_.notify_all();
    }
    std::lock_guard lock(membersMutex_);
    for (auto& slot : members_)
        if (Member* member = slot.load()) member->serverGone();
}

// JACK tells of connections and ports on its notification thread, where no
// call into the library may be made: the ports look for themselves.
void JackClient::portConnect(jack_port_id_t, jack_port_id_t, int, void* arg) {
    withoutCancel([&] { static_cast<JackClient*>(arg)->graphChanged(); });
}

void JackClient::portRegistration(jack_port_id_t, int, void* arg) {
    withoutCancel([&] { static_cast<JackClient*>(arg)->graphChanged(); });
}

void JackClient::graphChanged() {
    {
        std::lock_guard wake(graphMutex_);
        graphChanges_.fetch_add(1, std::memory_order_acq_rel);
    }
    graphWake_.notify_all();
    std::lock_guard lock(membersMutex_);
    for (auto& slot : members_)
        if (Member* member = slot.load()) member->graphChanged();
}

// JACK tells of xruns on its notification thread, not the real-time one.
int JackClient::xrun(void* arg) {
    return withoutCancel([&] {
        const std::uint32_t count = static_cast<JackClient*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel) + 1;
        qCDebug(zuxJack) << "xrun" << count << "of our client: MIDI data of the cycles missed is lost";
        return 0;
    });
}

}  // namespace midi
