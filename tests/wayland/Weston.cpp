/*
 * Runs a headless Weston for the test process. The constructor makes a private temporary runtime
 * folder and a socket name that holds the process ID. start() launches Weston with that socket and
 * with its log in the folder, waits until the socket takes a connection, and only then exports the
 * display variables. The destructor stops Weston with SIGTERM and deletes the folder, log
 * included.
 */
#include "wayland/Weston.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/Wait.h"

namespace zuxtest {

namespace {

// Tries a real connect(), since the socket file can exist before Weston listens on it. A path too
// long for sun_path counts as not accepting; the size check also keeps the zeroed address's last
// byte as the terminator.
bool accepts(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return false;
    socketPath.copy(address.sun_path, socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

std::string HeadlessWeston::westonPath() { return findProgram("weston"); }

HeadlessWeston::HeadlessWeston() : socket_("zuxtest-wayland-" + std::to_string(getpid())) {
    // Wayland wants the runtime folder private to its user.
    std::string pattern = (std::filesystem::temp_directory_path() / "zuxtest-xdg-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and makes the folder with mode 0700. On failure
    // runtimeDir_ stays empty: start() then returns false and the destructor deletes nothing.
    if (mkdtemp(pattern.data())) runtimeDir_ = pattern;
}

HeadlessWeston::~HeadlessWeston() {
    weston_.stop(SIGTERM);
    std::error_code ignored;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ignored);
}

std::string HeadlessWeston::log() const {
    const Bytes text = readFile(runtimeDir_ + "/weston.log");
    return std::string(text.begin(), text.end());
}

bool HeadlessWeston::start() {
    if (runtimeDir_.empty() || westonPath().empty()) return false;
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    // No user's weston.ini, and no screen blanking while a test waits.
    weston_ = Child({westonPath(), "--backend=headless-backend.so", "--socket=" + socket_, "--no-config",
                     "--idle-time=0"},
                    runtimeDir_ + "/weston.log");
    // The socket's file appears a moment before Weston listens on it.
    const std::string socketPath = runtimeDir_ + "/" + socket_;
    // Also stops waiting when Weston exits, so a crash ends the wait early; the next line tells
    // that case apart from a socket that accepted.
    const bool listening = waitFor([&] { return !weston_.running() || accepts(socketPath); });
    if (!listening || !weston_.running()) return false;
    // Set last, so a failed start leaves WAYLAND_DISPLAY as it was.
    setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    return true;
}

}  // namespace zuxtest
