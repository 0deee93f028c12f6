/*
 * Lists the reachable JACK server's MIDI ports whose names hold a part, through a short-lived
 * client that never starts a server, and hides /dev/snd from the calling thread.
 */
#include "support/Guest.h"

#include <cerrno>
#include <cstring>

#include <jack/jack.h>
#include <sched.h>
#include <sys/mount.h>

namespace zuxtest {

std::vector<std::string> jackMidiPorts(const std::string& part) {
    std::vector<std::string> found;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("zuxtest-watch", JackNoStartServer, &status);
    if (!client) return found;
    const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    for (const char** name = names; name && *name; ++name)
        if (std::strstr(*name, part.c_str())) found.emplace_back(*name);
    if (names) jack_free(names);
    jack_client_close(client);
    return found;
}

::testing::AssertionResult hideSoundDevices() {
    // The new mount namespace is made private recursively before the tmpfs goes over /dev/snd, so
    // the empty folder stays out of other namespaces.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev/snd", "tmpfs", 0, "mode=0755") != 0)
        return ::testing::AssertionFailure() << "cannot hide /dev/snd: " << std::strerror(errno);
    return ::testing::AssertionSuccess();
}

}  // namespace zuxtest
