// Output handles: long messages go to a worker thread that hands them to the
// transport, paced to the wire for paced ports, tells the callback how far
// it got, and marks each header done once its last byte has left; and the
// midiOut* calls.
#include <algorithm>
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
#include "midi/Log.h"
#include "midi/OpenPort.h"
#include "midi/ResultText.h"
#include "midi/Wire.h"

namespace midi {

namespace {

using Clock = std::chrono::steady_clock;

// Small chunks keep a hardware port's kernel buffer shallow (about 4 KiB,
// and an overrun there is dropped silently) and a reset quick; software
// ports take larger ones as fast as they can.
constexpr std::size_t kPacedChunk = 32;
constexpr std::size_t kSoftwareChunk = kSysExPieceBytes;
// What a paced port may be given ahead of the wire: two chunks, 20 ms.
constexpr std::size_t kPacedBacklog = 2 * kPacedChunk;
// How often at most a callback hears of a long message's progress.
constexpr std::chrono::milliseconds kPositionInterval{250};

// Paces from the last write, as if the port were the wire behind a buffer
// of kPacedBacklog bytes: a chunk leaves once the buffer has room for it.
// After a stall (a loaded machine, a stopped process, a suspend) nothing is
// made up for, so no stretch of time ever carries more than the wire does
// plus the backlog. While on time, the pace holds the wire rate exactly.
class WirePacer {
public:
    Clock::time_point due(std::size_t bytes) const {
        return wireFree_ + wireTime(bytes) - wireTime(kPacedBacklog);
    }
    void sent(std::size_t bytes) { wireFree_ = std::max(wireFree_, Clock::now()) + wireTime(bytes); }

private:
    Clock::time_point wireFree_{};
};

void setOffset(MIDIHDR& h, DWORD bytes) {
    std::atomic_ref<DWORD>(h.dwOffset).store(bytes, std::memory_order_release);
}

class MidiOut {
public:
    MidiOut(PortClaim claim, std::unique_ptr<OutputPort> port, bool paced, MidiOutCallback callback,
            DWORD_PTR instance)
        : claim_(std::move(claim)), port_(std::move(port)), paced_(paced), callback_(callback), instance_(instance) {
        thread_ = std::thread([this] { work(); });
    }
    ~MidiOut() {
        if (!thread_.joinable()) return;  // closed
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            cancel_ = true;
        }
        changed_.notify_all();
        port_->cancel();
        thread_.join();
    }

    HMIDIOUT handle() { return reinterpret_cast<HMIDIOUT>(this); }

    // Tells the callback, if there is one; never with mutex_ held.
    void tell(UINT message, MIDIHDR* header = nullptr, DWORD offset = 0) {
        if (callback_)
            callback_(handle(), message, instance_, reinterpret_cast<DWORD_PTR>(header), static_cast<DWORD_PTR>(offset));
    }

    MMRESULT longMsg(MIDIHDR& h) {
        if (!(MidiHdrFlags(h) & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
        {
            std::lock_guard lock(mutex_);
            if (quit_) return MMSYSERR_INVALHANDLE;
            if (MidiHdrFlags(h) & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
            setOffset(h, 0);
            setHeaderFlags(h, MHDR_INQUEUE, MHDR_DONE);
            pending_.push_back({&h, reinterpret_cast<const std::uint8_t*>(h.lpData),
                                h.dwBufferLength});
        }
        changed_.notify_all();
        return MMSYSERR_NOERROR;
    }

    // Abandons what is not sent yet, also what the system holds; once this
    // returns the worker no longer touches any header or its data.
    MMRESULT reset() {
        std::unique_lock lock(mutex_);
        cancel_ = true;
        changed_.notify_all();
        while (busy_) {
            // Repeated: a write may have begun just after an earlier cancel.
            lock.unlock();
            port_->cancel();
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !busy_; });
        }
        port_->discard();
        std::vector<MIDIHDR*> handedBack;
        for (const Job& job : pending_) {
            setHeaderFlags(*job.header, MHDR_DONE, MHDR_INQUEUE);
            handedBack.push_back(job.header);
        }
        pending_.clear();
        cancel_ = false;
        lock.unlock();
        for (MIDIHDR* header : handedBack) tell(MOM_DONE, header);
        return MMSYSERR_NOERROR;
    }

    MMRESULT close() {
        {
            std::lock_guard lock(mutex_);
            if (quit_) return MMSYSERR_INVALHANDLE;
            if (!pending_.empty()) return MIDIERR_STILLPLAYING;
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
        port_.reset();
        claim_ = PortClaim();
        tell(MOM_CLOSE);
        return MMSYSERR_NOERROR;
    }

private:
    struct Job {
        MIDIHDR* header;
        const std::uint8_t* data;
        std::size_t size;
    };

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || (!pending_.empty() && !cancel_); });
            if (quit_) return;
            const Job job = pending_.front();
            busy_ = true;
            const bool sent = send(job, lock);
            busy_ = false;
            const bool ended = !cancel_;  // else the reset hands it back
            if (ended) {
                // Done either way: a failed send comes back at once, its
                // dwOffset short of the length.
                if (!sent) qCDebug(zuxEngine) << "output: the send failed after" << job.header->dwOffset << "bytes";
                pending_.pop_front();
                setHeaderFlags(*job.header, MHDR_DONE, MHDR_INQUEUE);  // the last touch
            }
            changed_.notify_all();
            if (ended) {
                lock.unlock();
                tell(MOM_DONE, job.header);
                lock.lock();
            }
        }
    }

    // Called and returns with the lock held; writes without it. dwOffset
    // reaches the length only once the port has the last byte.
    bool send(const Job& job, std::unique_lock<std::mutex>& lock) {
        const std::size_t chunk = paced_ ? kPacedChunk : kSoftwareChunk;
        auto nextPosition = Clock::now() + kPositionInterval;
        for (std::size_t off = 0; off < job.size;) {
            const std::size_t n = std::min(chunk, job.size - off);
            if (paced_) changed_.wait_until(lock, pacer_.due(n), [&] { return cancel_; });
            if (cancel_) return false;
            lock.unlock();
            const bool ok = port_->write(job.data + off, n);
            lock.lock();
            if (!ok) return false;
            if (paced_) pacer_.sent(n);
            off += n;
            if (off < job.size) setOffset(*job.header, static_cast<DWORD>(off));
            if (off < job.size && callback_ && Clock::now() >= nextPosition) {
                nextPosition = Clock::now() + kPositionInterval;
                lock.unlock();
                tell(MOM_POSITION, job.header, static_cast<DWORD>(off));
                lock.lock();
            }
        }
        lock.unlock();
        const bool finished = port_->finish();
        lock.lock();
        if (!finished || cancel_) return false;
        setOffset(*job.header, static_cast<DWORD>(job.size));
        return true;
    }

    PortClaim claim_;
    std::unique_ptr<OutputPort> port_;
    const bool paced_;
    const MidiOutCallback callback_;
    const DWORD_PTR instance_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> pending_;  // the front one is being sent
    bool busy_ = false;
    bool cancel_ = false;
    bool quit_ = false;
    WirePacer pacer_;

    std::thread thread_;
};

// Never destroyed, so a handle left open at exit is not torn down while
// other parts of the program are already gone.
HandleRegistry<MidiOut>& outputs() {
    static auto* registry = new HandleRegistry<MidiOut>;
    return *registry;
}

}  // namespace

}  // namespace midi

using namespace midi;

MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen) {
    setSystemReason({});  // a failure found before asking the system has none
    if (!phmo) return MMSYSERR_INVALPARAM;
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    const auto callback = fdwOpen == CALLBACK_FUNCTION ? reinterpret_cast<MidiOutCallback>(dwCallback) : nullptr;
    if (fdwOpen == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
    ListedPort listed;
    PortClaim claim;
    if (MMRESULT r = claimListedPort(Direction::Output, uDeviceID, listed, claim)) return r;

    std::unique_ptr<OutputPort> port;
    const MMRESULT r = openThroughSystem(Direction::Output, uDeviceID, listed, [&](std::string& reason) {
        const MMRESULT opened = listed.transport->openOutput(listed.info, port, reason);
        return opened == MMSYSERR_NOERROR && !port ? MMSYSERR_ERROR : opened;
    });
    if (r != MMSYSERR_NOERROR) return r;
    auto out = std::make_shared<MidiOut>(std::move(claim), std::move(port), listed.info.paced, callback, dwInstance);
    outputs().add(out);
    *phmo = out->handle();
    out->tell(MOM_OPEN);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    return outputs().call(hmo, [&](MidiOut&) { return prepareHeader(pmh, cbmh, false); });
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    return outputs().call(hmo, [&](MidiOut&) { return unprepareHeader(pmh, cbmh); });
}

MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    return outputs().call(hmo, [&](MidiOut& out) {
        return validHeader(pmh, cbmh) ? out.longMsg(*pmh) : MMSYSERR_INVALPARAM;
    });
}

MMRESULT midiOutReset(HMIDIOUT hmo) {
    return outputs().call(hmo, [](MidiOut& out) { return out.reset(); });
}

MMRESULT midiOutClose(HMIDIOUT hmo) {
    const MMRESULT r = outputs().close(hmo);
    if (r == MMSYSERR_NOERROR) qCDebug(zuxEngine) << "closed an output";
    return r;
}
