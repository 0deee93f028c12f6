// A headless Weston of the test process's own: its own runtime folder and
// socket, so it meets no desktop's compositor, and stopped with the process.
#pragma once

#include <string>

#include "support/Processes.h"

namespace zuxtest {

class HeadlessWeston {
public:
    // Empty when Weston is not installed.
    static std::string westonPath();

    HeadlessWeston();
    ~HeadlessWeston();
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    // Starts Weston and waits until its socket takes a connection; false (see log()) after 20 s or
    // when Weston ends first. Then points XDG_RUNTIME_DIR and WAYLAND_DISPLAY
    // at it, so a Qt application made afterwards shows its windows there.
    bool start();
    // What Weston said, for a failure message.
    std::string log() const;
    const std::string& runtimeDir() const { return runtimeDir_; }

private:
    std::string runtimeDir_;
    std::string socket_;
    Child weston_;
};

}  // namespace zuxtest
