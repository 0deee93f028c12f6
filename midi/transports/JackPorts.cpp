#include "midi/transports/JackPorts.h"

#include <atomic>
#include <thread>

#include <jack/midiport.h>

#include "midi/Log.h"
#include "midi/transports/JackStreams.h"

namespace midi {

namespace {

// Closing waits this long at most for the bytes a finished message left in
// the ring; JACK moves 32 KiB a cycle, so this is many cycles.
constexpr int kDrainLimitMs = 3000;

// One MIDI port of ours, connected to another client's port, taking part in
// our client's cycles.
class JackPort : protected JackClient::Member {
protected:
    JackPort(std::shared_ptr<JackClient> client, std::string peer)
        : client_(std::move(client)), peer_(std::move(peer)) {}
    ~JackPort() override { close(); }

    // Leaves the cycles and removes our port. Each derived class calls it
    // first in its destructor, before the members its process() uses go.
    void close() {
        if (joined_) client_->leave(this);
        joined_ = false;
        if (port_) {
            client_->unregisterPort(port_);
            qCDebug(zuxJack) << "closed our port to" << peer_.c_str();
        }
        port_ = nullptr;
    }

    MMRESULT open(bool input, std::string& reason) {
        port_ = client_->registerPort(input, reason);
        if (!port_) return MMSYSERR_NOMEM;
        if (!client_->join(this)) {
            reason = "too many MIDI ports of ours are open";
            return MMSYSERR_ALLOCATED;
        }
        joined_ = true;
        return client_->connectPort(port_, input, peer_, reason);
    }

    // The server went away, or the connection to the peer is gone (the peer
    // quit, or a patchbay removed it). The graph is read again only after
    // JACK told of a change. Each port calls it from one thread only.
    bool gone() {
        if (client_->alive() && lookAgain(goneLook_)) connected_ = client_->connected(port_, peer_);
        if (client_->alive() && connected_) return false;
        if (!goneLogged_.exchange(true))
            qCDebug(zuxJack) << "the port" << peer_.c_str() << "is gone"
                             << (client_->alive() ? "(disconnected)" : "(the server went away)");
        return true;
    }

    void* buffer(jack_nframes_t frames) { return jack_port_get_buffer(port_, frames); }

    // Another port joined to ours (a patchbay that connects every source to
    // every input): removed again; true when there was one. Looked for after
    // JACK told of a change.
    bool othersRemoved() { return port_ && lookAgain(othersLook_) && client_->disconnectOthers(port_, peer_); }

private:
    // True once for each change of the graph since `seen`.
    bool lookAgain(std::uint64_t& seen) {
        const std::uint64_t changes = client_->graphChanges();
        if (changes == seen) return false;
        seen = changes;
        return true;
    }

    std::shared_ptr<JackClient> client_;
    const std::string peer_;
    jack_port_t* port_ = nullptr;
    bool joined_ = false;
    std::atomic<bool> goneLogged_{false};
    // What was last read of the graph, and after which change.
    static constexpr std::uint64_t kNeverLooked = ~std::uint64_t{0};
    std::uint64_t goneLook_ = kNeverLooked, othersLook_ = kNeverLooked;
    bool connected_ = false;
};

class JackInput final : public InputPort, private JackPort {
public:
    JackInput(std::shared_ptr<JackClient> client, std::string source, InputSink& sink)
        : JackPort(std::move(client), std::move(source)), sink_(sink) {}

    MMRESULT open(std::string& reason) {
        if (MMRESULT r = JackPort::open(true, reason)) return r;
        reader_ = std::thread([this] { readLoop(); });
        return MMSYSERR_NOERROR;
    }

    ~JackInput() override {
        stop_.store(true, std::memory_order_release);
        stream_.wake();
        if (reader_.joinable()) reader_.join();
        close();
    }

private:
    void process(jack_nframes_t frames, bool cyclesMissed) override {
        stream_.process(buffer(frames), cyclesMissed);
    }
    void serverGone() override { stream_.wake(); }
    void graphChanged() override { stream_.wake(); }

    // The transport thread: hands the bytes on outside the real-time thread,
    // and notices a port that went away, or another one that joined. It
    // sleeps until bytes come, the graph changes or the server goes.
    void readLoop() {
        bool told = false;
        while (!stop_.load(std::memory_order_acquire)) {
            stream_.poll(
                -1, [this](const std::uint8_t* data, std::size_t size) { sink_.onBytes(data, size); },
                [this] {
                    const auto lost = stream_.losses();
                    qCDebug(zuxJack) << "input: MIDI data was lost; so far, cycles with missed ones before:"
                                     << lost.missedCycles << "with events the sender lost:" << lost.senderLost
                                     << "with a full ring:" << lost.ringFull;
                    sink_.onDataLost();
                });
            // Its bytes may be mixed with the chosen port's already.
            if (othersRemoved()) sink_.onDataLost();
            if (!told && gone()) {
                told = true;
                sink_.onPortGone();
            }
        }
    }

    InputSink& sink_;
    jackstream::InStream stream_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class JackOutput final : public OutputPort, private JackPort {
public:
    // A hardware port's bytes leave as the engine paces them. A program may
    // take each event as a message of its own: it gets each message whole.
    JackOutput(std::shared_ptr<JackClient> client, std::string destination, bool paced)
        : JackPort(std::move(client), std::move(destination)),
          stream_(32 * 1024, kSysExPieceBytes, paced ? jackstream::Events::AsQueued : jackstream::Events::WholeMessages) {}

    ~JackOutput() override { close(); }

    MMRESULT open(std::string& reason) { return JackPort::open(false, reason); }

    bool write(const std::uint8_t* data, std::size_t size) override {
        return !gone() && stream_.write(data, size) && !gone();
    }
    bool finish() override { return !gone() && stream_.drain(kDrainLimitMs) && !gone(); }
    void discard() override { stream_.discard(); }
    void cancel() override { stream_.cancel(); }

private:
    void process(jack_nframes_t frames, bool) override { stream_.process(buffer(frames)); }
    void serverGone() override { stream_.close(); }

    jackstream::OutStream stream_;
};

}  // namespace

MMRESULT openJackInput(std::shared_ptr<JackClient> client, const std::string& source, InputSink& sink,
                       std::unique_ptr<InputPort>& opened, std::string& reason) {
    auto input = std::make_unique<JackInput>(std::move(client), source, sink);
    const MMRESULT result = input->open(reason);
    if (result == MMSYSERR_NOERROR) opened = std::move(input);
    return result;
}

MMRESULT openJackOutput(std::shared_ptr<JackClient> client, const std::string& destination, bool paced,
                        std::unique_ptr<OutputPort>& opened, std::string& reason) {
    auto output = std::make_unique<JackOutput>(std::move(client), destination, paced);
    const MMRESULT result = output->open(reason);
    if (result == MMSYSERR_NOERROR) opened = std::move(output);
    return result;
}

}  // namespace midi
