// The ports as a JACK client's: the process callback moves bytes between
// the ports and the lock-free streams; a thread records what comes in.

#include <atomic>
#include <cstdio>
#include <thread>

#include <jack/jack.h>
#include <jack/midiport.h>

#include "midi/transports/JackStreams.h"
#include "tools/zuxsim/Loop.h"
#include "tools/zuxsim/Ports.h"

namespace zuxsim {
namespace {

// Discards a message from the JACK library.
void silent(const char*) {}

void silenceJack() {
    // From here on, JACK's own error and info messages are dropped, so stderr holds only the
    // tool's own lines.
    jack_set_error_function(silent);
    jack_set_info_function(silent);
}

// What a receiver that resets its parser for every event can take: a SysEx
// from F0 to F7, or a message that starts with its status byte.
bool wholeMessage(const std::uint8_t* data, std::size_t size) {
    // A data byte (below 0x80) first means a running-status fragment or the middle of a SysEx; a
    // leading F7 is the tail of one. Example: F0 41 F7 passes, 90 3C 40 passes, and F0 41 (no F7)
    // fails.
    if (size == 0 || data[0] < 0x80 || data[0] == 0xF7) return false;
    return data[0] != 0xF0 || data[size - 1] == 0xF7;
}

// Bytes flow in by the process callback on JACK's thread into inStream_, and receiver_ drains them
// into the recorder; writes go into outStream_, which process hands to the out port.
class JackPorts final : public Ports {
public:
    JackPorts(const Options& o, Recorder& recorder)
        : outStream_(64 * 1024, o.chunk), recorder_(recorder), wholeEvents_(o.wholeEvents) {}

    ~JackPorts() override {
        if (receiver_.joinable()) {
            // The order matters: set the flag, stop the recorder, wake the blocked poll so the
            // thread sees the flag, then join before the client closes.
            stop_.store(true);
            recorder_.stop();
            inStream_.wake();
            receiver_.join();
        }
        if (client_) jack_client_close(client_);
    }

    bool open(const Options& o) {
        jack_status_t status{};
        // Without JackNoStartServer, a server would be started; without JackUseExactName, JACK
        // would pick another name instead of failing.
        client_ = jack_client_open(o.name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                                   &status);
        if (!client_) {
            std::fprintf(stderr, "zuxsim: no JACK server answers (or the name %s is taken)\n", o.name.c_str());
            return false;
        }
        const unsigned long physical = o.physical ? JackPortIsPhysical : 0;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | physical, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | physical, 0);
        // The callbacks are set before jack_activate; process may run on JACK's thread as soon as
        // activation succeeds.
        jack_set_process_callback(client_, process, this);
        jack_on_info_shutdown(client_, shutdown, this);
        jack_set_port_connect_callback(client_, connected, this);
        // On failure the client stays open; the destructor closes it, and no thread has started
        // yet.
        if (!in_ || !out_ || jack_activate(client_) != 0) {
            std::fprintf(stderr, "zuxsim: cannot set up the JACK ports\n");
            return false;
        }
        receiver_ = std::thread([this] {
            while (!stop_.load())
                inStream_.poll(
                    100,
                    [this](const std::uint8_t* data, std::size_t size) {
                        // With --whole-events, an event that wholeMessage rejects is reported and
                        // never reaches the recorder.
                        if (wholeEvents_ && !wholeMessage(data, size))
                            std::fprintf(stderr, "zuxsim: dropped a %zu-byte event: no whole message\n", size);
                        else
                            recorder_.take(data, size);
                    },
                    [this] { recorder_.lost(); });
        });
        return true;
    }

    std::string name() const override { return jack_get_client_name(client_); }
    bool write(const std::uint8_t* data, std::size_t size) override { return outStream_.write(data, size); }
    bool finish() override { return outStream_.drain(5000); }
    const char* goneText() const override { return "the JACK server went away"; }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackPorts*>(arg);
        self->inStream_.process(jack_port_get_buffer(self->in_, frames));
        self->outStream_.process(jack_port_get_buffer(self->out_, frames));
        return 0;
    }
    static void shutdown(jack_status_t, const char*, void* arg) {
        // Closes the out stream, then posts Gone, which makes run print goneText and return 1.
        static_cast<JackPorts*>(arg)->outStream_.close();
        post(Event::Gone);
    }
    static void connected(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
        auto* self = static_cast<JackPorts*>(arg);
        // Only a new connection that touches out_ counts; disconnects and connections of the in
        // port post nothing.
        if (connect && (jack_port_by_id(self->client_, a) == self->out_ ||
                        jack_port_by_id(self->client_, b) == self->out_))
            post(Event::Connected);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    midi::jackstream::InStream inStream_;
    midi::jackstream::OutStream outStream_;
    Recorder& recorder_;
    const bool wholeEvents_;
    std::atomic<bool> stop_{false};
    std::thread receiver_;
};

}  // namespace

std::unique_ptr<Ports> openJackPorts(const Options& o, Recorder& recorder) {
    silenceJack();
    auto ports = std::make_unique<JackPorts>(o, recorder);
    // When open fails, the object is destroyed here, which closes any client it opened.
    if (!ports->open(o)) return nullptr;
    return ports;
}

bool jackAnswers(const Options& o) {
    silenceJack();
    jack_status_t status{};
    // A distinct name without JackUseExactName, so a running zuxsim under the same name does not
    // make the probe fail.
    jack_client_t* c = jack_client_open((o.name + "-probe").c_str(), JackNoStartServer, &status);
    if (!c) return false;
    jack_client_close(c);
    return true;
}

}  // namespace zuxsim
