// The Wayland tests' QApplication, made on a headless Weston that this
// process starts first: Qt picks its display when the application is made.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "wayland/Weston.h"

// Under AddressSanitizer: Qt's Wayland plugin starts Mesa's EGL, whose
// software driver keeps a block from its start-up in a static of its own and
// is unloaded again at exit, so the block shows as leaked. Mesa and
// libwayland have no frame pointers: the fast unwinder stops in them, and
// the stack of such a leak names no library once the driver is gone. The
// full unwinder reaches libEGL_mesa, which tools/lsan.supp names. (The
// variable ASAN_OPTIONS still overrides this, flag by flag.)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// Qt 6.4's Wayland plugin can hang while the application is destroyed: one of
// its two event threads may stop without giving back a read the main thread
// prepared for it, and the other then waits for that read forever. The tests
// are over by then, so when the teardown does not end, this ends the process
// with their result (Weston dies with it).
class TeardownWatch {
public:
    TeardownWatch(int result, std::string runtimeDir) {
        watch_ = std::thread([this, result, runtimeDir = std::move(runtimeDir)] {
            if (done_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
            std::fprintf(stderr, "Qt's Wayland plugin hung while the application was destroyed; "
                                 "ending the test process with the tests' result\n");
            std::error_code ignored;
            std::filesystem::remove_all(runtimeDir, ignored);
            std::_Exit(result);
        });
    }
    ~TeardownWatch() {
        done_.set_value();
        watch_.join();
    }

private:
    std::promise<void> done_;
    std::thread watch_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // ctest's discovery needs no display
    zuxtest::HeadlessWeston weston;
    if (!weston.start()) {
        std::fprintf(stderr, "Weston did not start (%s); what it said:\n%s\n",
                     zuxtest::HeadlessWeston::westonPath().empty() ? "not installed" : "installed",
                     weston.log().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "wayland");
    auto app = std::make_unique<QApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    {
        TeardownWatch watch(result, weston.runtimeDir());
        app.reset();
    }
    return result;
}
