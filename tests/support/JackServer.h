// A private JACK server (dummy driver, no sound hardware), as a child
// process that the tests always stop again.
#pragma once

#include <string>

#include "support/Processes.h"

namespace zuxtest {

// A unique server name (also put in JACK_DEFAULT_SERVER) and its jackd.
class JackServer {
public:
    // Empty when jackd is not installed.
    static std::string jackdPath();

    JackServer();
    ~JackServer();
    // Starts jackd and waits until it answers; false after a minute. With
    // `alsaCard` ("hw:Dummy") it runs on that card through jackd's ALSA
    // backend, whose seq MIDI driver shows the sequencer's ports in JACK.
    bool start(const std::string& alsaCard = {});
    void kill() {
        jackd_.stop(9);
        killed_ = true;
    }
    const std::string& name() const { return name_; }
    const std::string& dir() const { return dir_; }  // a scratch folder for this server's tests
    // What jackd said, for a failure message.
    std::string log() const;

private:
    std::string name_;
    std::string dir_;
    std::string alsaCard_;
    Child jackd_;
    bool killed_ = false;
};

}  // namespace zuxtest
