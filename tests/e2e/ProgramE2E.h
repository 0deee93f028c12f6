// The whole program on a private JACK server, with the sequencer simulator
// as the instrument: the window offscreen, made as start-up makes it.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "app/SystemTransports.h"
#include "midi/Transport.h"
#include "support/AppFixture.h"
#include "support/JackServer.h"
#include "support/Processes.h"

namespace zuxtest {

constexpr int kLongWaitMs = 60000;  // generous: the machine is shared

class ProgramE2E : public zuxtest::AppFixture {
protected:
    // The window waits for startProgram, once the simulator's ports exist.
    void SetUp() override {
        if (JackServer::jackdPath().empty()) GTEST_SKIP() << "jackd is not installed";
        server_.emplace();
        ASSERT_TRUE(server_->start()) << "the private JACK server did not answer; it said:\n" << server_->log();
    }

    void TearDown() override { stopProgram(); }

    void beforeWindow() override { midi::installSystemTransports(); }

    // Starts the simulator as "zuxsim" with `options`, then the program, whose
    // port lists are filled at start-up.
    void startProgram(const std::vector<std::string>& options) {
        sim_ = startSimulator("zuxsim", options);
        openWindow();
    }

    // A simulator as JACK client `name`, once its ports exist.
    Child startSimulator(const std::string& name, const std::vector<std::string>& options) {
        return startSim(name, options, dir() + "/" + name + "-" + std::to_string(++starts_) + ".log");
    }

    // Connects two ports as a patchbay would.
    static bool connect(const std::string& from, const std::string& to) {
        jack_status_t status{};
        jack_client_t* patchbay = jack_client_open("patchbay", JackNoStartServer, &status);
        if (!patchbay) return false;
        const int rc = jack_connect(patchbay, from.c_str(), to.c_str());
        jack_client_close(patchbay);
        return rc == 0;
    }

    // As the program ends, then the simulator.
    void stopProgram() {
        closeWindow();
        midi::closeSystemTransports();
        sim_.stop(SIGTERM);
    }

    std::string dir() const { return server_->dir(); }

    std::optional<JackServer> server_;  // declared first, so jackd is stopped last
    Child sim_;

private:
    int starts_ = 0;
};

}  // namespace zuxtest
