/*
 * Runs the simulator's event loop, which works as a self-pipe: signal handlers and other threads
 * call post, which writes one event byte into wakePipe, and run polls that pipe together with
 * stdin, where the lines "send" and "quit" become the same bytes. Each event is handled in arrival
 * order: Quit ends with 0, Gone with 1, and Send (or Connected, with sendOnConnect) sends the dump
 * through the Ports in chunks, paced if asked. startEvents must succeed before post or run is
 * used, since it creates the pipe and installs the handlers.
 */
#include "tools/zuxsim/Loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zuxsim {
namespace {

int wakePipe[2] = {-1, -1};
// A paced send runs inside run and does not read the pipe until it returns, so a quit signal also
// sets this flag, which sendDump checks before each chunk.
volatile std::sig_atomic_t quitting = 0;  // ends a paced send early

void onSignal(int sig) {
    // SIGUSR1 asks for a send; SIGINT and SIGTERM both quit.
    if (sig != SIGUSR1) quitting = 1;
    post(sig == SIGUSR1 ? Event::Send : Event::Quit);
}

bool sendDump(Ports& ports, const std::vector<std::uint8_t>& dump, const Options& o) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < dump.size()) {
        if (quitting) return false;
        // The last chunk may be shorter, e.g. a 600-byte dump with chunk 256 goes out as 256, 256
        // and 88 bytes.
        const std::size_t n = std::min(o.chunk, dump.size() - sent);
        if (!ports.write(dump.data() + sent, n)) return false;
        sent += n;
        // Each chunk waits until start + sent/pace, measured from the first byte, so delays do not
        // add up: at pace 3125 and chunk 256, the first wait ends 0.08192 s after start, the
        // second 0.16384 s.
        if (o.pace > 0)
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(sent / o.pace)));
    }
    // Reached only when every chunk was written; the result then depends on the Ports' finish.
    return ports.finish();
}

// Appends the letters for the complete command lines read from stdin.
void readCommands(const char* buf, ssize_t n, std::string& line, std::string& events) {
    // A line cut between two reads stays in `line` until its newline arrives, and empty lines are
    // skipped without a message.
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
            line += buf[i];
            continue;
        }
        if (line == "send") events += static_cast<char>(Event::Send);
        else if (line == "quit") events += static_cast<char>(Event::Quit);
        else if (!line.empty()) std::fprintf(stderr, "zuxsim: commands are send, quit\n");
        line.clear();
    }
}

}  // namespace

void post(Event e) {
    // post runs inside signal handlers, so it uses only write and keeps errno as the interrupted
    // code left it.
    const int saved = errno;
    const char what = static_cast<char>(e);
    [[maybe_unused]] auto n = ::write(wakePipe[1], &what, 1);
    errno = saved;
}

bool startEvents() {
    if (pipe2(wakePipe, O_CLOEXEC) != 0) return false;
    std::signal(SIGUSR1, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A write to a closed pipe then fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int run(Ports& ports, const std::vector<std::uint8_t>& dump, const Options& o) {
    std::fprintf(stderr, "zuxsim: ready as %s (dump %zu bytes)\n", ports.name().c_str(), dump.size());
    bool stdinOpen = true;
    std::string line;
    for (;;) {
        // Once stdin has ended, its descriptor becomes -1, which poll ignores, so only the pipe is
        // watched.
        pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // A signal interrupts poll; its handler has already written its byte, which the next
            // poll picks up.
            if (errno == EINTR) continue;
            return 1;
        }
        std::string events;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            // At most 64 events are read per round; any left in the pipe keep it readable for the
            // next poll.
            const ssize_t n = ::read(wakePipe[0], buf, sizeof buf);
            if (n > 0) events.append(buf, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            const ssize_t n = ::read(0, buf, sizeof buf);
            // With n <= 0, readCommands does nothing, and a last line without a newline is never
            // run.
            if (n <= 0) stdinOpen = false;  // detached: signals still work
            readCommands(buf, n, line, events);
        }
        for (char e : events) {
            switch (static_cast<Event>(e)) {
            case Event::Quit:
                // Returns at once, so events after Quit in the same batch are dropped.
                return 0;
            case Event::Gone:
                std::fprintf(stderr, "zuxsim: %s\n", ports.goneText());
                return 1;
            case Event::Connected:
                if (!o.sendOnConnect) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(o.connectDelayMs));
                // A Connected event with sendOnConnect waits the delay and then sends exactly as
                // Send does.
                [[fallthrough]];
            case Event::Send:
                if (sendDump(ports, dump, o))
                    std::fprintf(stderr, "zuxsim: sent %zu bytes\n", dump.size());
                else
                    std::fprintf(stderr, "zuxsim: sending failed\n");
                break;
            }
        }
    }
}

}  // namespace zuxsim
