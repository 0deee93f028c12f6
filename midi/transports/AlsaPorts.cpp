#include "midi/transports/AlsaPorts.h"

#include <optional>

#include <alsa/asoundlib.h>

#include "midi/Log.h"
#include "midi/transports/AlsaByteRouter.h"
#include "midi/transports/RawMidiOverruns.h"

namespace midi {

namespace {

class AlsaInput final : public InputPort {
public:
    AlsaInput(std::shared_ptr<AlsaClient> client, int port) : client_(std::move(client)), port_(port) {}
    ~AlsaInput() override {
        client_->removeRoute(port_);
        client_->withSeq([&](snd_seq_t* seq) { return snd_seq_delete_simple_port(seq, port_); });
        qCDebug(zuxAlsa) << "closed input port" << port_;
    }

private:
    std::shared_ptr<AlsaClient> client_;
    const int port_;
};

// Sends to one destination, subscribed. A user-space receiver has no flow
// control: when its queue is full the kernel refuses the event (EAGAIN) and
// empties that queue at its next read, so the bytes are gone. Such a send
// fails; it is never retried as if nothing had happened. The engine paces
// every ALSA output to the wire, which such receivers keep up with.
class AlsaOutput final : public OutputPort {
public:
    AlsaOutput(std::shared_ptr<AlsaClient> client, int port, int destClient, int destPort)
        : client_(std::move(client)), port_(port), destClient_(destClient), destPort_(destPort) {
        snd_midi_event_new(16, &encoder_);
    }
    ~AlsaOutput() override {
        client_->withSeq([&](snd_seq_t* seq) {
            snd_seq_drop_output(seq);
            return snd_seq_delete_simple_port(seq, port_);
        });
        if (encoder_) snd_midi_event_free(encoder_);
        qCDebug(zuxAlsa) << "closed output port" << port_;
    }

    bool valid() const { return encoder_ != nullptr; }

    bool write(const std::uint8_t* data, std::size_t size) override {
        if (!subscribed()) return false;
        auto raw = [this](const std::uint8_t* bytes, std::size_t n) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(n), const_cast<std::uint8_t*>(bytes));
            return send(ev);
        };
        auto encode = [this](std::uint8_t b) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            const int done = snd_midi_event_encode_byte(encoder_, b, &ev);
            return done == 0 || (done > 0 && send(ev));
        };
        for (std::size_t i = 0; i < size; ++i)
            if (!router_.put(data[i], raw, encode)) return false;
        // What is here of a SysEx goes out now; the next write continues it.
        // Should the subscription have gone meanwhile, the bytes went nowhere.
        return router_.flush(raw) && subscribed();
    }

    bool finish() override { return subscribed(); }

    void discard() override {
        router_.reset();
        snd_midi_event_reset_encode(encoder_);
        client_->withSeq([](snd_seq_t* seq) { return snd_seq_drop_output(seq); });
    }

    void cancel() override {}  // nothing here waits

private:
    // Our subscription to the destination is there: it goes with the port
    // (unplugged, its program ended) and when a patchbay removes it.
    bool subscribed() {
        const bool there = client_->withSeq([&](snd_seq_t* seq) {
            snd_seq_port_subscribe_t* sub = nullptr;
            snd_seq_port_subscribe_alloca(&sub);
            const snd_seq_addr_t sender{static_cast<unsigned char>(client_->id()), static_cast<unsigned char>(port_)};
            const snd_seq_addr_t dest{static_cast<unsigned char>(destClient_), static_cast<unsigned char>(destPort_)};
            snd_seq_port_subscribe_set_sender(sub, &sender);
            snd_seq_port_subscribe_set_dest(sub, &dest);
            return snd_seq_get_port_subscription(seq, sub) == 0;
        });
        if (!there && !goneLogged_) {
            goneLogged_ = true;
            qCDebug(zuxAlsa).nospace() << "output to " << destClient_ << ":" << destPort_
                                       << ": the port or our connection to it is gone";
        }
        return there;
    }

    // Queues one event and hands it to the kernel before returning.
    bool send(snd_seq_event_t& ev) {
        return client_->withSeq([&](snd_seq_t* seq) {
            snd_seq_ev_set_source(&ev, port_);
            snd_seq_ev_set_subs(&ev);
            snd_seq_ev_set_direct(&ev);
            int r = snd_seq_event_output(seq, &ev);
            if (r >= 0) r = snd_seq_drain_output(seq);
            if (r == 0) return true;
            // EAGAIN: the receiver's queue is full and it has lost bytes.
            qCDebug(zuxAlsa).nospace() << "output to " << destClient_ << ":" << destPort_ << " failed: "
                                       << (r > 0 ? "not all sent" : snd_strerror(r));
            snd_seq_drop_output(seq);
            return false;
        });
    }

    std::shared_ptr<AlsaClient> client_;
    const int port_;
    const int destClient_, destPort_;
    snd_midi_event_t* encoder_ = nullptr;
    AlsaByteRouter router_;
    bool goneLogged_ = false;
};

}  // namespace

MMRESULT openAlsaInput(std::shared_ptr<AlsaClient> alsa, int client, int port, InputSink& sink,
                       std::unique_ptr<InputPort>& opened, std::string& reason) {
    const std::optional<RawMidiInput> rawMidi = alsa->rawMidiInputOf(client, port);
    const int ours = alsa->makePort(true, reason);
    if (ours < 0) return MMSYSERR_NOMEM;
    auto input = std::make_unique<AlsaInput>(alsa, ours);
    // Routed before the subscription exists, so no event finds no route.
    alsa->addRoute(ours, client, port, sink);
    if (MMRESULT r = alsa->connectPort(ours, true, client, port, reason)) return r;
    qCDebug(zuxAlsa).nospace() << "input port " << ours << " connected from " << client << ":" << port;
    // The kernel opens the rawmidi input for the first subscriber: its count
    // is there from now on.
    if (rawMidi) alsa->watchOverruns(ours, *rawMidi);
    opened = std::move(input);
    return MMSYSERR_NOERROR;
}

MMRESULT openAlsaOutput(std::shared_ptr<AlsaClient> alsa, int client, int port, std::unique_ptr<OutputPort>& opened,
                        std::string& reason) {
    const int ours = alsa->makePort(false, reason);
    if (ours < 0) return MMSYSERR_NOMEM;
    auto output = std::make_unique<AlsaOutput>(alsa, ours, client, port);
    if (!output->valid()) return MMSYSERR_NOMEM;
    if (MMRESULT r = alsa->connectPort(ours, false, client, port, reason)) return r;
    qCDebug(zuxAlsa).nospace() << "output port " << ours << " connected to " << client << ":" << port;
    opened = std::move(output);
    return MMSYSERR_NOERROR;
}

}  // namespace midi
