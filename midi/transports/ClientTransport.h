// A MIDI system reached through one client of ours, kept for the program's
// life: listing and opening need no fresh client, which other patchbays
// would see come and go. Only a client whose system went away (a JACK
// server that stopped) is made again, at the next use. Open ports hold a
// reference to their client, so it outlives them.
#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "midi/Transport.h"

namespace midi {

// What every system's client is: shared by the ports it opens, which keep it
// alive, and never copied.
template <class Client>
class SharedClient : public std::enable_shared_from_this<Client> {
public:
    SharedClient(const SharedClient&) = delete;
    SharedClient& operator=(const SharedClient&) = delete;

protected:
    SharedClient() = default;
    ~SharedClient() = default;
};

// What a system's client class gives: connect() makes one, null when the
// system is not there, printing nothing; alive() is false once its system
// went away; the rest are the Transport's calls.
template <class Client>
concept SystemClient = requires(Client& client, const Client& constClient, const std::string& name,
                                std::string& reason, Direction direction, const PortInfo& port,
                                InputSink& sink, std::unique_ptr<InputPort>& input,
                                std::unique_ptr<OutputPort>& output) {
    { Client::connect(name, reason) } -> std::same_as<std::shared_ptr<Client>>;
    { constClient.alive() } -> std::same_as<bool>;
    { client.list(direction) } -> std::same_as<std::vector<PortInfo>>;
    { client.openInput(port, sink, input, reason) } -> std::same_as<MMRESULT>;
    { client.openOutput(port, output, reason) } -> std::same_as<MMRESULT>;
};

template <SystemClient Client>
class ClientTransport final : public Transport {
public:
    // Null when the system is not there.
    static std::unique_ptr<Transport> create(std::string clientName) {
        std::string reason;
        auto client = Client::connect(clientName, reason);
        if (!client) return nullptr;
        return std::unique_ptr<Transport>(new ClientTransport(std::move(clientName), std::move(client)));
    }

    std::vector<PortInfo> listPorts(Direction direction) override {
        std::string reason;
        auto c = client(reason);
        return c ? c->list(direction) : std::vector<PortInfo>{};
    }

    MMRESULT openInput(const PortInfo& port, InputSink& sink, std::unique_ptr<InputPort>& opened,
                       std::string& reason) override {
        auto c = client(reason);
        return c ? c->openInput(port, sink, opened, reason) : MIDIERR_PORTGONE;
    }

    MMRESULT openOutput(const PortInfo& port, std::unique_ptr<OutputPort>& opened,
                        std::string& reason) override {
        auto c = client(reason);
        return c ? c->openOutput(port, opened, reason) : MIDIERR_PORTGONE;
    }

private:
    ClientTransport(std::string clientName, std::shared_ptr<Client> client)
        : clientName_(std::move(clientName)), client_(std::move(client)) {}

    std::shared_ptr<Client> client(std::string& reason) {
        std::lock_guard lock(mutex_);
        if (!client_ || !client_->alive()) {
            client_.reset();  // closed first, unless an open port still holds it
            client_ = Client::connect(clientName_, reason);
        }
        return client_;
    }

    const std::string clientName_;
    std::mutex mutex_;
    std::shared_ptr<Client> client_;
};

}  // namespace midi
