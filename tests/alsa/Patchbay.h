// Another sequencer client beside the program, as a patchbay or aconnect:
// finds clients and ports by name, makes and removes connections, and sends
// straight to a port.
#pragma once

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/Bytes.h"

namespace zuxtest {

class Patchbay {
public:
    Patchbay() {
        snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0);
        if (seq_) out_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~Patchbay() {
        if (seq_) snd_seq_close(seq_);
    }
    // The client called `name`, or -1.
    int client(const std::string& name) {
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca(&info);
        snd_seq_client_info_set_client(info, -1);
        while (snd_seq_query_next_client(seq_, info) >= 0)
            if (name == snd_seq_client_info_get_name(info)) return snd_seq_client_info_get_client(info);
        return -1;
    }
    // The port of client `clientName` called `name`, if there is one now.
    std::optional<snd_seq_addr_t> find(const std::string& clientName, const std::string& name) {
        const int id = client(clientName);
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca(&info);
        snd_seq_port_info_set_client(info, id);
        snd_seq_port_info_set_port(info, -1);
        while (id >= 0 && snd_seq_query_next_port(seq_, info) >= 0)
            if (name == snd_seq_port_info_get_name(info)) return at(id, snd_seq_port_info_get_port(info));
        return std::nullopt;
    }
    // The same, a test failure when there is none.
    snd_seq_addr_t port(const std::string& clientName, const std::string& name) {
        if (auto found = find(clientName, name)) return *found;
        ADD_FAILURE() << "no port " << clientName << ":" << name;
        return at(255, 255);
    }
    // Connects port `from` to port `to`, as aconnect does, or removes the
    // connection, as aconnect -d does.
    bool connect(snd_seq_addr_t from, snd_seq_addr_t to) { return subscription(from, to, true); }
    bool disconnect(snd_seq_addr_t from, snd_seq_addr_t to) { return subscription(from, to, false); }
    // Its own port, from which sendTo sends.
    snd_seq_addr_t self() { return at(snd_seq_client_id(seq_), out_); }
    // Sends `bytes` as one SysEx event to port `to`, connected or not (a
    // kernel client's port takes events only while connected).
    bool sendTo(snd_seq_addr_t to, const Bytes& bytes) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, out_);
        snd_seq_ev_set_dest(&ev, to.client, to.port);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()));
        return snd_seq_event_output_direct(seq_, &ev) >= 0;
    }
    static snd_seq_addr_t at(int client, int port) {
        return {static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
    }

private:
    bool subscription(snd_seq_addr_t from, snd_seq_addr_t to, bool made) {
        snd_seq_port_subscribe_t* sub = nullptr;
        snd_seq_port_subscribe_alloca(&sub);
        snd_seq_port_subscribe_set_sender(sub, &from);
        snd_seq_port_subscribe_set_dest(sub, &to);
        return (made ? snd_seq_subscribe_port(seq_, sub) : snd_seq_unsubscribe_port(seq_, sub)) == 0;
    }

    snd_seq_t* seq_ = nullptr;
    int out_ = -1;
};

}  // namespace zuxtest
