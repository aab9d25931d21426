// The parts of the RtMidi services that need no MIDI system: the lock-free header queue, the
// message lengths, the sounding-note book, MOM_DONE from a thread of its own, the own-port
// rule and the error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "platform/WideText.h"
#include "platform/backends/RtMidiHeaderQueue.h"
#include "platform/backends/RtMidiMessages.h"
#include "platform/backends/RtMidiOutputDone.h"
#include "platform/backends/RtMidiServices.h"
#include "platform/backends/RtMidiSystems.h"
#include "tests/support/Sanitizers.h"

namespace {

TEST(RtMidiHeaderQueue, GivesHeadersBackInOrderAndCanBeRefilled) {
    std::vector<MIDIHDR> headers(5);
    RtMidiHeaderQueue queue;
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Pop(), nullptr);
    for (auto& h : headers) queue.Push(&h);
    EXPECT_FALSE(queue.Empty());
    for (auto& h : headers) EXPECT_EQ(queue.Pop(), &h);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_TRUE(queue.Empty());
    // The same headers again, interleaved with takes (the component hands each back).
    queue.Push(&headers[2]);
    queue.Push(&headers[0]);
    EXPECT_EQ(queue.Pop(), &headers[2]);
    queue.Push(&headers[2]);
    EXPECT_EQ(queue.Pop(), &headers[0]);
    EXPECT_EQ(queue.Pop(), &headers[2]);
    EXPECT_TRUE(queue.Empty());
}

// The driver thread takes headers while the main thread hands them back: every header comes
// out exactly as often as it went in, in the order it went in.
TEST(RtMidiHeaderQueue, ProducerAndConsumerThreadsLoseNothing) {
    constexpr int kHeaders = 64;
    const int rounds = kUnderThreadSanitizer ? 2000 : 20000;
    std::vector<MIDIHDR> headers(kHeaders);
    for (int i = 0; i < kHeaders; ++i) headers[i].dwUser = static_cast<DWORD_PTR>(i);
    RtMidiHeaderQueue queue;
    RtMidiHeaderQueue returned;  // consumer to producer, so each header is queued once at a time
    for (auto& h : headers) returned.Push(&h);

    std::atomic<bool> done{false};
    std::vector<DWORD_PTR> order;
    order.reserve(static_cast<std::size_t>(rounds) * kHeaders);
    std::thread consumer([&] {
        while (!done.load() || !queue.Empty()) {
            if (PMidiHdr h = queue.Pop()) {
                order.push_back(h->dwUser);
                returned.Push(h);
            }
        }
    });
    long pushed = 0;
    std::vector<DWORD_PTR> pushOrder;
    pushOrder.reserve(order.capacity());
    while (pushed < static_cast<long>(rounds) * kHeaders) {
        if (PMidiHdr h = returned.Pop()) {
            pushOrder.push_back(h->dwUser);
            queue.Push(h);
            ++pushed;
        }
    }
    done.store(true);
    consumer.join();
    EXPECT_EQ(order, pushOrder);
}

struct LengthCase {
    std::uint8_t status;
    unsigned length;
};

TEST(RtMidiMessages, ShortMessageLengthFollowsTheStatusByte) {
    const LengthCase cases[] = {
        {0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3}, {0xC0, 2}, {0xCF, 2},
        {0xD3, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF4, 1},
        {0xF6, 1}, {0xF7, 1}, {0xF8, 1}, {0xFA, 1}, {0xFE, 1}, {0xFF, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtmidi_messages::ShortMessageLength(c.status), c.length)
            << "status 0x" << std::hex << int{c.status};
}

TEST(RtMidiMessages, SoundingNotesFollowNoteOnAndOff) {
    rtmidi_messages::SoundingNotes notes;
    const std::uint8_t sent[][3] = {
        {0x90, 60, 100}, {0x90, 64, 100}, {0x93, 62, 80},  // three on
        {0x90, 64, 0},                                     // velocity 0 is off
        {0x83, 70, 0},                                     // off for a key never on
        {0x91, 60, 0},                                     // another channel's key
        {0xB0, 60, 127},                                   // not a note
    };
    for (const auto& m : sent) notes.Track(m, 3);
    std::vector<std::pair<int, int>> on;
    notes.ForEach([&](std::uint8_t ch, std::uint8_t key) { on.emplace_back(ch, key); });
    EXPECT_EQ(on, (std::vector<std::pair<int, int>>{{0, 60}, {3, 62}}));
    notes.Clear();
    EXPECT_FALSE(notes.Any());
}

struct DoneTarget {
    std::atomic<int> calls{0};
    std::thread::id thread;
    PMidiHdr header = nullptr;
    static void CALLBACK Callback(HMIDI, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* t = reinterpret_cast<DoneTarget*>(instance);
        if (msg != MOM_DONE) return;
        t->thread = std::this_thread::get_id();
        t->header = reinterpret_cast<PMidiHdr>(p1);
        t->calls.fetch_add(1);
    }
};

TEST(RtMidiOutputDone, HandsBlocksBackFromAnotherThreadMarkedDone) {
    RtMidiOutputDone done;
    DoneTarget target;
    MIDIHDR header{};
    header.dwFlags = MHDR_PREPARED | MHDR_INQUEUE;
    done.Post({&target, &DoneTarget::Callback, 1, reinterpret_cast<DWORD_PTR>(&target), &header});
    for (int i = 0; i < 5000 && target.calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(target.calls.load(), 1);
    EXPECT_NE(target.thread, std::this_thread::get_id());
    EXPECT_EQ(target.header, &header);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
}

// What Withdraw returns was not and will not be handed back by the thread; together they
// account for every block exactly once.
TEST(RtMidiOutputDone, WithdrawTakesExactlyTheBlocksNotYetHandedBack) {
    const int blocks = kUnderThreadSanitizer ? 200 : 2000;
    for (int round = 0; round < 5; ++round) {
        RtMidiOutputDone done;
        DoneTarget target;
        std::vector<MIDIHDR> headers(blocks);
        for (auto& h : headers)
            done.Post(
                {&target, &DoneTarget::Callback, 1, reinterpret_cast<DWORD_PTR>(&target), &h});
        auto taken = done.Withdraw(&target);
        const int handedBack = target.calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(target.calls.load(), handedBack) << "a block came back after Withdraw";
        EXPECT_EQ(handedBack + static_cast<int>(taken.size()), blocks);
        for (std::size_t i = 0; i < taken.size(); ++i)
            EXPECT_EQ(taken[i].header, &headers[static_cast<std::size_t>(handedBack) + i]);
    }
}

TEST(RtMidiSystems, OwnPortsAreThoseOfOurClientName) {
    RtMidiSystems systems("traqueta-4242");
    struct Case {
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {"traqueta-4242:in", true},        // JACK, our client
        {"traqueta-4242-01:out", true},    // JACK renamed a second client of ours
        {"traqueta-4242:in 129:0", true},  // ALSA "client:port c:p"
        {"traqueta-42420:in", false},      // another process
        {"traqueta-424:in", false},       {"midiseq:out", false},
        {"traqueta-4242", false},         {"Midi Through:Midi Through Port-0 14:0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(systems.IsOwnPort(c.name), c.own) << c.name;
}

TEST(RtMidiErrorText, EveryResultCodeHasItsOwnWording) {
    RtMidiServices services;
    std::set<std::string> seen;
    std::vector<MMRESULT> codes;
    for (MMRESULT c = MMSYSERR_NOERROR; c <= MMSYSERR_LASTERROR; ++c) codes.push_back(c);
    for (MMRESULT c = MIDIERR_BASE; c <= MIDIERR_LASTERROR; ++c) codes.push_back(c);
    for (MMRESULT code : codes) {
        WCHAR in[MAXERRORLENGTH] = {};
        WCHAR out[MAXERRORLENGTH] = {};
        ASSERT_EQ(services.midiInGetErrorTextW(code, in, MAXERRORLENGTH), MMSYSERR_NOERROR);
        ASSERT_EQ(services.midiOutGetErrorTextW(code, out, MAXERRORLENGTH), MMSYSERR_NOERROR);
        const std::string text = WideToUtf8(in, MAXERRORLENGTH);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text, WideToUtf8(out, MAXERRORLENGTH));
        EXPECT_TRUE(seen.insert(text).second) << "same text twice: " << text;
    }
    WCHAR text[MAXERRORLENGTH];
    for (MMRESULT bad : {MMRESULT{22}, MMRESULT{63}, MMRESULT{72}, MMRESULT{9999}})
        EXPECT_EQ(services.midiInGetErrorTextW(bad, text, MAXERRORLENGTH), MMSYSERR_BADERRNUM);
    // A short buffer gets the start of the text, still terminated.
    WCHAR shortText[8];
    ASSERT_EQ(services.midiOutGetErrorTextW(MMSYSERR_BADDEVICEID, shortText, 8), MMSYSERR_NOERROR);
    EXPECT_EQ(WideToUtf8(shortText, 8),
              std::string(RtMidiServices::ErrorText(MMSYSERR_BADDEVICEID)).substr(0, 7));
    EXPECT_EQ(services.midiOutGetErrorTextW(MMSYSERR_ERROR, nullptr, 0), MMSYSERR_INVALPARAM);
}

}  // namespace
