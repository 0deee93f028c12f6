// Our one client of the ALSA sequencer, where every USB and hardware MIDI
// interface of a Linux machine appears: its life, the ports it lists, and
// what our ports (AlsaPorts) need of it: making and connecting them, and the
// reader that routes their input.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi/Transport.h"
#include "midi/transports/ClientTransport.h"

struct _snd_seq;
struct snd_seq_event;

namespace midi {

struct RawMidiInput;

class AlsaClient : public SharedClient<AlsaClient> {
public:
    // Null when the sequencer cannot be opened (most containers, some
    // desktops); prints nothing.
    static std::shared_ptr<AlsaClient> connect(const std::string& name, std::string& reason);
    ~AlsaClient();

    bool alive() const { return true; }
    std::vector<PortInfo> list(Direction direction);
    MMRESULT openInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputPort>& opened,
                       std::string& reason);
    MMRESULT openOutput(const PortInfo& port, std::unique_ptr<OutputPort>& opened,
                        std::string& reason);

    // For our ports. Every call on the sequencer handle but poll() is made
    // with the handle's lock held, from whichever thread.
    template <class Call>
    auto withSeq(Call&& call) {
        std::lock_guard lock(seqMutex_);
        return call(seq_);
    }
    int id() const { return id_; }
    // Makes one of our ports, "in" or "out" (then "in-2" and so on); its
    // number, or a negative error with the system's words in `reason`.
    int makePort(bool input, std::string& reason);
    // Subscribes our port to `client`:`port` (from it, for an input).
    MMRESULT connectPort(int ourPort, bool input, int client, int port, std::string& reason);
    // The kernel's rawmidi input behind `client`:`port`, where there is one.
    std::optional<RawMidiInput> rawMidiInputOf(int client, int port);
    // Our port that receives what `source` sends goes to `sink` until
    // removeRoute. Events are decoded on the reader thread.
    void addRoute(int ourPort, int sourceClient, int sourcePort, InputSink& sink);
    // Once it returns, the sink is not called again. A last rise of the
    // route's overrun count is told to the sink first.
    void removeRoute(int ourPort);
    // A route from a port with a rawmidi input behind it tells its sink of
    // the bytes that input loses inside the kernel.
    void watchOverruns(int ourPort, const RawMidiInput& input);

private:
    AlsaClient() = default;
    // The numbers of the port that `port` names, while it is still the port
    // it was listed as.
    MMRESULT locate(const PortInfo& port, int& client, int& number);
    void readLoop();
    void readAvailable();
    void dispatch(const snd_seq_event& ev);
    void announced(const snd_seq_event& ev);
    void checkOverruns();
    void wakeReader();

    struct Route;
    _snd_seq* seq_ = nullptr;
    int id_ = -1;
    int announcePort_ = -1;
    int wakeFd_ = -1;  // wakes the reader: to stop, or to watch overruns
    std::atomic<bool> stopping_{false};
    std::atomic<int> watched_{0};  // routes with an overrun watch
    std::mutex seqMutex_;
    std::mutex routesMutex_;  // held while a sink is called
    std::map<int, std::unique_ptr<Route>> routes_;
    std::thread reader_;
};

}  // namespace midi
