// The byte streams between our threads and JACK ports, driven here without
// a server: where the output cuts a stream into events (receivers expect
// each event to start a message or continue a SysEx, never to mix two),
// what a reset and a drain do, and where the input puts a loss.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "midi/transports/JackStreams.h"
#include "support/Bytes.h"

using midi::jackstream::Events;
using midi::jackstream::InStream;
using midi::jackstream::OutStream;
using zuxtest::Bytes;
using zuxtest::join;
using zuxtest::sysex;

namespace {

// A cycle's port buffer with room for `room` bytes.
struct FakeOutputBuffer : midi::jackstream::EventSink {
    std::size_t room = 32 * 1024;
    std::vector<Bytes> events;
    std::size_t maxEventSize() override { return room; }
    std::uint8_t* reserve(std::size_t size) override {
        if (size > room) return nullptr;
        room -= size;
        events.emplace_back(size);
        return events.back().data();
    }
};

// The events a hardware port's output makes of the whole stream, queued at
// once, in one cycle with room for all of it.
std::vector<Bytes> cut(const Bytes& bytes, std::size_t maxEvent) {
    OutStream stream(64 * 1024, maxEvent, Events::AsQueued);
    EXPECT_TRUE(stream.write(bytes.data(), bytes.size()));
    FakeOutputBuffer port;
    stream.process(port);
    return port.events;
}

TEST(JackEventSplit, CutsAtMessageBoundariesAndTheSizeLimit) {
    struct Case {
        const char* what;
        Bytes stream;
        std::size_t maxEvent;
        std::vector<Bytes> events;
    } cases[] = {
        {.what = "whole SysEx", .stream = {0xF0, 0x7D, 0x10, 0x7E, 0xF7},
         .maxEvent = 256, .events = {{0xF0, 0x7D, 0x10, 0x7E, 0xF7}}},
        {.what = "SysEx over the limit", .stream = {0xF0, 1, 2, 3, 4, 0xF7},
         .maxEvent = 4, .events = {{0xF0, 1, 2, 3}, {4, 0xF7}}},
        {.what = "two SysEx back to back", .stream = {0xF0, 1, 0xF7, 0xF0, 2, 0xF7},
         .maxEvent = 256, .events = {{0xF0, 1, 0xF7}, {0xF0, 2, 0xF7}}},
        {.what = "real-time byte inside a SysEx stands alone", .stream = {0xF0, 1, 0xF8, 2, 0xF7},
         .maxEvent = 256, .events = {{0xF0, 1}, {0xF8}, {2, 0xF7}}},
        {.what = "short messages one per event", .stream = {0x90, 0x40, 0x7F, 0xC0, 5, 0xF8, 0xF2, 1, 2, 0xF6},
         .maxEvent = 256, .events = {{0x90, 0x40, 0x7F}, {0xC0, 5}, {0xF8}, {0xF2, 1, 2}, {0xF6}}},
        {.what = "a status byte ends an unfinished SysEx", .stream = {0xF0, 1, 0x90, 0x40, 0x7F},
         .maxEvent = 256, .events = {{0xF0, 1}, {0x90, 0x40, 0x7F}}},
        {.what = "stray F7 alone", .stream = {0xF7, 0xF0, 0xF7},
         .maxEvent = 256, .events = {{0xF7}, {0xF0, 0xF7}}},
        {.what = "data bytes without status kept together", .stream = {1, 2, 3, 0xF0, 0xF7},
         .maxEvent = 256, .events = {{1, 2, 3}, {0xF0, 0xF7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cut(c.stream, c.maxEvent), c.events);
    }
}

// The writer may have queued only part of a message; what is there goes out
// without waiting and nothing is skipped.
TEST(JackEventSplit, PartialMessageAtTheEndOfWhatIsQueued) {
    const Bytes note = {0x90, 0x40}, sysexStart = {0xF0, 0x7D, 0x10};
    EXPECT_EQ(cut(note, 256), std::vector<Bytes>{note});
    EXPECT_EQ(cut(sysexStart, 256), std::vector<Bytes>{sysexStart});
}

TEST(JackOutStream, AResetDropsWhatTheCycleHasNotTakenYet) {
    OutStream stream;
    const Bytes cutOff(300, 0x11), next = {0xF0, 0x7D, 0x01, 0xF7};
    ASSERT_TRUE(stream.write(cutOff.data(), cutOff.size()));
    stream.discard();
    ASSERT_TRUE(stream.write(next.data(), next.size()));
    FakeOutputBuffer port;
    stream.process(port);
    EXPECT_EQ(port.events, std::vector<Bytes>{next});
}

// Many JACK programs take each event as a message of its own, so a
// program's port gets each message whole, however the writer hands it over.
TEST(JackOutStream, AMessageWaitsForItsEndAndGoesAsOneEvent) {
    OutStream stream(32 * 1024, 256, Events::WholeMessages);
    const Bytes message = sysex(300);
    ASSERT_TRUE(stream.write(message.data(), 256));
    FakeOutputBuffer first;
    stream.process(first);
    EXPECT_TRUE(first.events.empty());
    ASSERT_TRUE(stream.write(message.data() + 256, message.size() - 256));
    FakeOutputBuffer second;
    stream.process(second);
    EXPECT_EQ(second.events, std::vector<Bytes>{message});
}

// What the events of a stream are, cycle after cycle, with a writer that
// never waits for them; also where a message cannot go whole.
TEST(JackOutStream, CutsWhereEachKindOfPortWantsIt) {
    Bytes twenty;
    for (unsigned i = 0; i < 20; ++i) twenty = join(twenty, sysex(300, i, 0x01));
    using Sizes = std::vector<std::size_t>;
    struct Case {
        const char* what;
        Events events = Events::WholeMessages;
        std::size_t ring = 32 * 1024;
        std::size_t room = 32 * 1024;  // of the port's buffer
        Bytes stream;
        bool drained = false;  // the writer says it is done, as at the end of a send
        Sizes sizes;
    } cases[] = {
        {.what = "twenty messages, each one event", .stream = twenty, .sizes = Sizes(20, 300)},
        {.what = "a message larger than the buffer, in pieces as large as it",
         .room = 30000, .stream = sysex(65536), .sizes = {30000, 30000, 5536}},
        {.what = "a message larger than the ring, in pieces as large as that",
         .ring = 1024, .stream = sysex(1500), .sizes = {1024, 476}},
        {.what = "an unfinished message, once the writer is done",
         .stream = {0xF0, 0x7D, 0x01}, .drained = true, .sizes = {3}},
        {.what = "to a hardware port, as it is queued", .events = Events::AsQueued, .stream = sysex(300),
         .sizes = {256, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutStream stream(c.ring, 256, c.events);
        std::thread writer([&] {
            EXPECT_TRUE(stream.write(c.stream.data(), c.stream.size()));
            if (c.drained) {
                EXPECT_TRUE(stream.drain(20000));
            }
        });
        Bytes out;
        Sizes sizes;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out.size() < c.stream.size() && std::chrono::steady_clock::now() < limit) {
            FakeOutputBuffer port;
            port.room = c.room;
            stream.process(port);
            for (const Bytes& event : port.events) {
                sizes.push_back(event.size());
                out = join(out, event);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int cycles = 0; c.drained && cycles < 10; ++cycles) {  // the drain waits for two more
            FakeOutputBuffer port;
            stream.process(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (out.size() < c.stream.size()) stream.cancel();  // stuck: let the writer go
        writer.join();
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(out, c.stream);
    }
}

// A port that takes nothing, while cycles go on (the peer's buffer stays
// full): closing must not hang on the drain.
TEST(JackOutStream, DrainGivesUpAfterItsLimitEvenWhileCyclesRun) {
    OutStream stream;
    const Bytes bytes = {0xF0, 0x01, 0xF7};
    ASSERT_TRUE(stream.write(bytes.data(), bytes.size()));
    std::atomic<bool> stop{false};
    std::thread cycles([&] {
        while (!stop) {
            FakeOutputBuffer full;
            full.room = 0;
            stream.process(full);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto drained = std::async(std::launch::async, [&] { return stream.drain(200); });
    ASSERT_EQ(drained.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(drained.get());
    stop = true;
    cycles.join();
}

// One cycle's events at an input port.
TEST(JackCycles, AGapIsOnlyAStartLaterThanTheLastCycleEnded) {
    struct Case {
        const char* what;
        std::uint32_t lastStart, lastLength, start;
        bool missed;
    } cases[] = {
        {.what = "the next cycle", .lastStart = 1000, .lastLength = 256, .start = 1256, .missed = false},
        {.what = "one cycle skipped", .lastStart = 1000, .lastLength = 256, .start = 1512, .missed = true},
        // The step is the last cycle's length, whatever the length of this one.
        {.what = "after a longer cycle", .lastStart = 1000, .lastLength = 1024, .start = 2024, .missed = false},
        {.what = "the same start again: a new clock", .lastStart = 56320, .lastLength = 1024, .start = 56320,
         .missed = false},
        {.what = "an earlier start: a new clock", .lastStart = 56320, .lastLength = 1024, .start = 2048,
         .missed = false},
        {.what = "across the wrap of the frame count", .lastStart = 0xFFFFFF00u, .lastLength = 256, .start = 0,
         .missed = false},
        {.what = "a gap across the wrap", .lastStart = 0xFFFFFF00u, .lastLength = 256, .start = 256,
         .missed = true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(midi::jackstream::cyclesMissedBetween(c.lastStart, c.lastLength, c.start), c.missed) << c.what;
}

struct FakeInputBuffer : midi::jackstream::EventSource {
    std::vector<Bytes> events;
    bool lost = false;
    std::uint32_t count() override { return static_cast<std::uint32_t>(events.size()); }
    bool event(std::uint32_t i, const std::uint8_t*& data, std::size_t& size) override {
        data = events[i].data();
        size = events[i].size();
        return true;
    }
    bool senderLost() override { return lost; }
};

// What the reader hears, in order: each chunk as hex, a loss as "LOST".
std::vector<std::string> heard(InStream& stream) {
    std::vector<std::string> out;
    stream.poll(
        0,
        [&](const std::uint8_t* data, std::size_t size) {
            std::string s;
            for (std::size_t i = 0; i < size; ++i) s += (i ? " " : "") + std::to_string(data[i]);
            out.push_back(s);
        },
        [&] { out.push_back("LOST"); });
    return out;
}

TEST(JackInStream, ALossIsHeardWhereItHappened) {
    using Heard = std::vector<std::string>;
    struct Case {
        const char* what;
        bool missedBefore = false;
        bool senderLost = false;
        Heard heard;
    } cases[] = {
        {.what = "a clean cycle", .heard = {"240 1", "2 247"}},
        // Cycles went by without us: the loss lies before this cycle's events.
        {.what = "cycles missed", .missedBefore = true, .heard = {"LOST", "240 1", "2 247"}},
        // The sender's lost events may lie anywhere in the cycle: every
        // SysEx with a byte in it is damaged, also one that ends in it.
        {.what = "the sender lost events", .senderLost = true, .heard = {"LOST", "240 1", "LOST", "2 247", "LOST"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InStream stream;
        FakeInputBuffer cycle;
        cycle.events = {{0xF0, 0x01}, {0x02, 0xF7}};
        cycle.lost = c.senderLost;
        stream.process(cycle, c.missedBefore);
        EXPECT_EQ(heard(stream), c.heard);
    }
}

}  // namespace
