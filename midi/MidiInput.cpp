// Input handles: the header queue, the delivery thread that runs the parser
// and calls the callback, and the midiIn* calls.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/DeviceSpace.h"
#include "midi/HandleRegistry.h"
#include "midi/HeaderFlags.h"
#include "midi/InputParser.h"
#include "midi/Log.h"
#include "midi/OpenPort.h"
#include "midi/ResultText.h"

namespace midi {

namespace {

// Bytes and notices from the transport thread, and the handle calls, all go into one event queue;
// a single delivery thread takes them in order, runs the parser and makes every callback. Handle
// calls wait on their sequence number until the delivery thread has handled them.
class MidiIn final : public InputSink, private InputParser::Client {
public:
    MidiIn(PortClaim claim, MidiInCallback callback, DWORD_PTR instance)
        : claim_(std::move(claim)), callback_(callback), instance_(instance) {
        // Started in the body, after every member is built, so deliver() never sees a half-made
        // object.
        thread_ = std::thread([this] { deliver(); });
    }
    ~MidiIn() override {
        // The port goes first so the transport stops posting. When close() has already joined the
        // thread, joinable() is false and nothing more is done.
        port_.reset();
        if (thread_.joinable()) shutDown(false);
    }

    HMIDIIN handle() { return reinterpret_cast<HMIDIIN>(this); }
    std::unique_ptr<InputPort>& port() { return port_; }

    // Transport thread.
    void onBytes(const std::uint8_t* data, std::size_t size) override {
        // The bytes are copied because the event is handled later on another thread. Empty reads
        // post nothing.
        if (size > 0) post({Kind::Bytes, std::vector<std::uint8_t>(data, data + size)});
    }
    void onDataLost() override { post({Kind::DataLost, {}}); }
    void onPortGone() override { post({Kind::PortGone, {}}); }

    void announceOpen() { post({Kind::Open, {}}); }
    MMRESULT start() { return command(Kind::Start); }
    MMRESULT stop() { return command(Kind::Stop); }
    MMRESULT reset() { return command(Kind::Reset); }

    MMRESULT addBuffer(MIDIHDR& h) {
        // Only the MHDR_INQUEUE test is made under the lock, so two threads adding the same header
        // cannot both queue it.
        if (!(MidiHdrFlags(h) & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        std::lock_guard lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        if (MidiHdrFlags(h) & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        // Counting restarts from 0 for each use of the header, so MidiHdrRecorded shows only this
        // fill.
        std::atomic_ref<DWORD>(h.dwBytesRecorded).store(0, std::memory_order_relaxed);
        setHeaderFlags(h, MHDR_INQUEUE, MHDR_DONE);
        headers_.push_back(&h);
        return MMSYSERR_NOERROR;
    }

    MMRESULT close() {
        // Closing from a callback would join the delivery thread from inside itself.
        if (onDeliveryThread()) return MMSYSERR_ERROR;  // it cannot wait for itself
        {
            std::lock_guard lock(mutex_);
            if (closing_) return MMSYSERR_INVALHANDLE;
            // Headers must be handed back first (midiInReset), or the close fails and the handle
            // stays usable.
            if (!headers_.empty()) return MIDIERR_STILLPLAYING;
            closing_ = true;
        }
        // Events posted before this stay ahead of Close in the queue, so they are still delivered
        // before MIM_CLOSE.
        port_.reset();  // from here on the transport calls no sink of ours
        shutDown(true);
        claim_ = PortClaim();
        return MMSYSERR_NOERROR;
    }

private:
    enum class Kind { Bytes, DataLost, PortGone, Open, Start, Stop, Reset, Close, QuietClose };
    struct Event {
        Kind kind;
        std::vector<std::uint8_t> bytes;
        std::uint64_t seq = 0;
    };

    bool onDeliveryThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // The sequence number is taken under the same lock as the push, so queue order and number
    // order agree.
    std::uint64_t post(Event e) {
        std::lock_guard lock(mutex_);
        e.seq = ++posted_;
        events_.push_back(std::move(e));
        wake_.notify_one();
        return posted_;
    }

    // Runs a handle call on the delivery thread, in order with the input,
    // and waits until its callbacks have been made. From the delivery thread
    // itself (inside a callback) the call is queued and not waited for.
    MMRESULT command(Kind kind) {
        // Example: with posted_ at 7, a Start gets seq 8. The caller blocks until deliver()
        // records processed_ = 8, which means the earlier bytes and the start itself are all
        // handled. On the delivery thread a wait would never end, because only that thread raises
        // processed_.
        std::unique_lock lock(mutex_);
        if (closing_) return MMSYSERR_INVALHANDLE;
        const std::uint64_t seq = ++posted_;
        events_.push_back({kind, {}, seq});
        wake_.notify_one();
        if (onDeliveryThread()) return MMSYSERR_NOERROR;
        done_.wait(lock, [&] { return processed_ >= seq; });
        return MMSYSERR_NOERROR;
    }

    void shutDown(bool notify) {
        // Close or QuietClose is the last event the thread handles. join() returns once MIM_CLOSE
        // has been made, or at once after the quiet form used by the destructor.
        post({notify ? Kind::Close : Kind::QuietClose, {}});
        thread_.join();
    }

    void deliver() {
        for (;;) {
            Event e;
            {
                std::unique_lock lock(mutex_);
                // The lock is dropped before handleEvent, so a callback can post or add buffers
                // without deadlock.
                wake_.wait(lock, [&] { return !events_.empty(); });
                e = std::move(events_.front());
                events_.pop_front();
            }
            const bool last = handleEvent(e);
            {
                std::lock_guard lock(mutex_);
                processed_ = e.seq;
            }
            // notify_all, because several callers may be waiting on different sequence numbers.
            done_.notify_all();
            // After a close, the thread ends and anything still queued behind it is never handled.
            if (last) return;
        }
    }

    // Delivery thread; no lock held, so callbacks may call back into the handle.
    bool handleEvent(const Event& e) {
        switch (e.kind) {
        case Kind::Bytes:
            // Bytes that arrive before midiInStart, or after midiInStop, are dropped rather than
            // parsed.
            if (started_) parser_.feed(e.bytes.data(), e.bytes.size(), *this);
            break;  // before midiInStart input is dropped
        case Kind::DataLost:
            qCDebug(zuxEngine) << "input: bytes were lost upstream" << (everStarted_ ? "" : "(not started)");
            if (started_) parser_.dataLost(*this);
            // The parser is told first, so an unfinished SysEx comes back before MIM_DATALOST.
            // After midiInStop the loss is still told, but the parser is not fed.
            if (everStarted_) call(MIM_DATALOST, 0, 0);
            break;
        case Kind::PortGone:
            qCDebug(zuxEngine) << "input: the port is gone";
            call(MIM_PORTGONE, 0, 0);
            break;
        case Kind::Open: call(MIM_OPEN, 0, 0); break;
        case Kind::Start:
            // A second start keeps the running clock and parser state.
            if (!started_) {
                started_ = everStarted_ = true;
                startTime_ = std::chrono::steady_clock::now();
                parser_.clear();
            }
            break;
        case Kind::Stop: {
            started_ = false;
            parser_.clear();
            MIDIHDR* h = frontHeader();
            // Only a partly filled front header comes back. Empty ones stay queued for the next
            // start.
            if (h && h->dwBytesRecorded > 0) headerDone(h, MIM_LONGDATA);
            break;
        }
        case Kind::Reset: {
            started_ = false;
            parser_.clear();
            // Headers the callback queues again meanwhile stay queued.
            std::deque<MIDIHDR*> back;
            {
                std::lock_guard lock(mutex_);
                // The queue is swapped out under the lock and the headers are returned without it.
                // Headers a callback adds meanwhile land in the fresh, empty queue.
                back.swap(headers_);
            }
            for (MIDIHDR* h : back) returnHeader(h, MIM_LONGDATA);
            break;
        }
        case Kind::Close: call(MIM_CLOSE, 0, 0); return true;
        case Kind::QuietClose: return true;
        }
        return false;
    }

    DWORD_PTR timestamp() const {
        // Milliseconds since the last start. Headers returned by a stop or reset get 0, because
        // started_ is already false.
        if (!started_) return 0;
        return static_cast<DWORD_PTR>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - startTime_)
                                          .count());
    }

    void call(UINT message, DWORD_PTR p1, DWORD_PTR p2) {
        // Under CALLBACK_NULL there is no callback, and the caller watches MHDR_DONE instead.
        if (callback_) callback_(handle(), message, instance_, p1, p2);
    }

    void returnHeader(MIDIHDR* h, UINT message) {
        setHeaderFlags(*h, MHDR_DONE, MHDR_INQUEUE);
        call(message, reinterpret_cast<DWORD_PTR>(h), timestamp());
    }

    // InputParser::Client
    MIDIHDR* frontHeader() override {
        std::lock_guard lock(mutex_);
        return headers_.empty() ? nullptr : headers_.front();
    }
    void headerDone(MIDIHDR* h, UINT message) override {
        {
            std::lock_guard lock(mutex_);
            // The lock guards against addBuffer pushing at the back at the same time.
            headers_.pop_front();  // h is the front: only this thread removes headers
        }
        returnHeader(h, message);
    }
    // The packed short message goes in param1 and its timestamp in param2.
    void shortMessage(UINT message, DWORD packed) override { call(message, packed, timestamp()); }

    PortClaim claim_;
    const MidiInCallback callback_;
    const DWORD_PTR instance_;
    std::unique_ptr<InputPort> port_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Event> events_;
    std::deque<MIDIHDR*> headers_;
    std::uint64_t posted_ = 0;
    std::uint64_t processed_ = 0;
    bool closing_ = false;

    // Delivery thread only.
    InputParser parser_;
    bool started_ = false;
    bool everStarted_ = false;  // losses are told from the first start on
    std::chrono::steady_clock::time_point startTime_;

    std::thread thread_;  // last: starts once everything above exists
};

// Never destroyed, so a handle left open at exit is not torn down while
// other parts of the program are already gone.
HandleRegistry<MidiIn>& inputs() {
    static auto* registry = new HandleRegistry<MidiIn>;
    return *registry;
}

}  // namespace

}  // namespace midi

using namespace midi;

MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
    // The reason is cleared first, so an early failure does not leave the previous open's words
    // for midiGetSystemReasonA.
    setSystemReason({});  // a failure found before asking the system has none
    if (!phmi) return MMSYSERR_INVALPARAM;
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (fdwOpen == CALLBACK_FUNCTION && dwCallback == 0) return MMSYSERR_INVALPARAM;
    ListedPort listed;
    PortClaim claim;
    if (MMRESULT r = claimListedPort(Direction::Input, uDeviceID, listed, claim)) return r;

    auto callback = fdwOpen == CALLBACK_FUNCTION ? reinterpret_cast<MidiInCallback>(dwCallback)
                                                 : nullptr;
    // Should the open throw, `in` and its claim go with the exception.
    auto in = std::make_shared<MidiIn>(std::move(claim), callback, dwInstance);
    const MMRESULT r = openThroughSystem(Direction::Input, uDeviceID, listed, [&](std::string& reason) {
        const MMRESULT opened = listed.transport->openInput(listed.info, *in, in->port(), reason);
        // A success that leaves no port is treated as a failure, because the handle relies on
        // port_ existing.
        return opened == MMSYSERR_NOERROR && !in->port() ? MMSYSERR_ERROR : opened;
    });
    if (r != MMSYSERR_NOERROR) return r;
    // The handle becomes reachable only after a successful open, so no call can reach a
    // half-opened input.
    inputs().add(in);
    *phmi = in->handle();
    // MIM_OPEN is posted after *phmi is set. Bytes the port sends before this are already dropped,
    // because the input is not started.
    in->announceOpen();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    return inputs().call(hmi, [&](MidiIn&) { return prepareHeader(pmh, cbmh, true); });
}

MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    return inputs().call(hmi, [&](MidiIn&) { return unprepareHeader(pmh, cbmh); });
}

MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    return inputs().call(hmi, [&](MidiIn& in) {
        // The header is checked before the handle's own checks.
        return validHeader(pmh, cbmh) ? in.addBuffer(*pmh) : MMSYSERR_INVALPARAM;
    });
}

MMRESULT midiInStart(HMIDIIN hmi) {
    return inputs().call(hmi, [](MidiIn& in) { return in.start(); });
}

MMRESULT midiInStop(HMIDIIN hmi) {
    return inputs().call(hmi, [](MidiIn& in) { return in.stop(); });
}

MMRESULT midiInReset(HMIDIIN hmi) {
    return inputs().call(hmi, [](MidiIn& in) { return in.reset(); });
}

MMRESULT midiInClose(HMIDIIN hmi) {
    const MMRESULT r = inputs().close(hmi);
    if (r == MMSYSERR_NOERROR) qCDebug(zuxEngine) << "closed an input";
    return r;
}
