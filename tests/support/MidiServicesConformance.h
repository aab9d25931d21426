// The promises of the device-services contract (platform/MidiServices.h), checked against any
// backend. Two typed suites: `MidiServicesRefusals` needs no device (bad device numbers, unknown
// handles, error texts), `MidiServicesContract` needs one input the test can feed and one
// output. A backend's test program instantiates them with a rig of its own:
//
//     struct Rig {
//         static constexpr bool kOwnErrorTexts;  // our own table: distinct texts, buffer untouched
//         static const char* OwnErrorText(MMRESULT code);  // that table, or nullptr throughout
//         static void SetUpTestSuite();     // once per suite (e.g. start a server)
//         static void TearDownTestSuite();
//         MidiServices& Services();
//         // MidiServicesContract only:
//         static constexpr int kRounds;     // rounds of the races between a stop and a delivery
//         UINT Input();                     // the device number of the input fed below
//         UINT Output();                    // the device number of an output that takes anything
//         void Send(std::vector<std::uint8_t> message);  // one message or block into the input
//         void StartFlood();                // keeps the input busy until the rig goes
//     };
//     INSTANTIATE_TYPED_TEST_SUITE_P(Name, MidiServicesContract, ::testing::Types<Rig>);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/MidiServices.h"
#include "tests/support/WaitUntil.h"

namespace traqueta::test {

// A driver callback that records what it is given, from any number of threads at once, without
// a lock or an allocation (the JACK input calls back on the real-time thread). Once sealed, a
// call counts as late, and so does one still running at the moment of sealing.
class ContractRecorder {
public:
    struct Event {
        UINT msg = 0;
        DWORD_PTR handle = 0;
        DWORD_PTR p1 = 0;
        DWORD_PTR p2 = 0;
        DWORD recorded = 0;  // a returned header's dwBytesRecorded and flags at that moment
        DWORD flags = 0;
        std::thread::id thread;
    };

    static void CALLBACK Proc(HMIDI h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
        auto* self = reinterpret_cast<ContractRecorder*>(instance);
        self->active_.fetch_add(1);
        if (self->sealed_.load()) self->late_.fetch_add(1);
        // A slow callback widens the window in which a stop meets a delivery under way.
        if (const int spin = self->spinMicros_.load(std::memory_order_relaxed); spin > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        const std::size_t i = self->claimed_.fetch_add(1);
        if (i < kCapacity) {
            Slot& slot = self->slots_[i];
            slot.event = {msg, reinterpret_cast<DWORD_PTR>(h), p1, p2, 0,
                          0,   std::this_thread::get_id()};
            if (msg == MIM_LONGDATA || msg == MOM_DONE) {
                const auto* header = reinterpret_cast<const MIDIHDR*>(p1);
                slot.event.recorded = header->dwBytesRecorded;
                slot.event.flags = header->dwFlags;
            }
            slot.ready.store(true, std::memory_order_release);
        }
        self->active_.fetch_sub(1);
    }
    static DWORD_PTR Callback() { return reinterpret_cast<DWORD_PTR>(&Proc); }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

    std::size_t Count() const { return std::min(claimed_.load(), kCapacity); }
    bool Full() const { return claimed_.load() >= kCapacity; }
    std::vector<Event> All() const {
        std::vector<Event> events;
        const std::size_t n = Count();
        for (std::size_t i = 0; i < n; ++i) {
            while (!slots_[i].ready.load(std::memory_order_acquire)) std::this_thread::yield();
            events.push_back(slots_[i].event);
        }
        return events;
    }
    std::vector<Event> Of(UINT msg) const {
        std::vector<Event> found;
        for (const Event& e : All())
            if (e.msg == msg) found.push_back(e);
        return found;
    }
    void SetSpin(std::chrono::microseconds spin) {
        spinMicros_.store(static_cast<int>(spin.count()));
    }
    void Seal() {
        sealed_.store(true);
        if (active_.load() != 0) late_.fetch_add(1);
    }
    int Late() const { return late_.load(); }

private:
    static constexpr std::size_t kCapacity = 1 << 16;
    struct Slot {
        Event event;
        std::atomic<bool> ready{false};
    };
    std::unique_ptr<std::array<Slot, kCapacity>> storage_ =
        std::make_unique<std::array<Slot, kCapacity>>();
    std::array<Slot, kCapacity>& slots_ = *storage_;
    std::atomic<std::size_t> claimed_{0};
    std::atomic<bool> sealed_{false};
    std::atomic<int> late_{0};
    std::atomic<int> active_{0};
    std::atomic<int> spinMicros_{0};
};

// A driver header with its own data block, as a component makes it; the address stays put.
struct DriverHeader {
    explicit DriverHeader(std::size_t size) : data(size) {
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(size);
    }
    std::vector<std::uint8_t> Recorded() const {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        return std::vector<std::uint8_t>(bytes, bytes + hdr.dwBytesRecorded);
    }
    std::vector<char> data;
    MIDIHDR hdr{};
};

// A system-exclusive block of `size` bytes (two or more), its data bytes unlike their neighbours.
inline std::vector<std::uint8_t> SysexBlock(std::size_t size) {
    std::vector<std::uint8_t> block = {0xF0};
    for (std::size_t i = 1; i + 1 < size; ++i)
        block.push_back(static_cast<std::uint8_t>((i * 7 + i / 127) % 128));
    block.push_back(0xF7);
    return block;
}

// ---- without devices

template <typename Rig>
class MidiServicesRefusals : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Rig::SetUpTestSuite(); }
    static void TearDownTestSuite() { Rig::TearDownTestSuite(); }

    ContractRecorder recorder_;  // first: outlives the services' threads
    Rig rig_;
    MidiServices& services_ = rig_.Services();
};

TYPED_TEST_SUITE_P(MidiServicesRefusals);

// A number past the last device is refused before the record or the arguments are looked at.
TYPED_TEST_P(MidiServicesRefusals, DeviceNumbersPastTheLastAreRefused) {
    MidiServices& s = this->services_;
    const UINT in = s.midiInGetNumDevs();
    const UINT out = s.midiOutGetNumDevs();
    MIDIINCAPSW inCaps{};
    MIDIOUTCAPSW outCaps{};
    HMIDIIN hi = nullptr;
    HMIDIOUT ho = nullptr;
    const DWORD_PTR cb = ContractRecorder::Callback();
    const DWORD_PTR inst = this->recorder_.Instance();
    struct Case {
        const char* what;
        std::function<MMRESULT()> call;
    } cases[] = {
        {"input caps", [&] { return s.midiInGetDevCapsW(in, &inCaps, sizeof inCaps); }},
        {"input caps, short record", [&] { return s.midiInGetDevCapsW(in, &inCaps, 4); }},
        {"input mapper caps",
         [&] { return s.midiInGetDevCapsW(MIDI_MAPPER, &inCaps, sizeof inCaps); }},
        {"input open", [&] { return s.midiInOpen(&hi, in, cb, inst, CALLBACK_FUNCTION); }},
        {"output caps", [&] { return s.midiOutGetDevCapsW(out, &outCaps, sizeof outCaps); }},
        {"output caps, short record", [&] { return s.midiOutGetDevCapsW(out, &outCaps, 4); }},
        {"output open", [&] { return s.midiOutOpen(&ho, out, cb, inst, CALLBACK_FUNCTION); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), MMSYSERR_BADDEVICEID) << c.what;
    EXPECT_EQ(hi, nullptr);
    EXPECT_EQ(ho, nullptr);
    EXPECT_EQ(this->recorder_.Count(), 0u) << "a refused open called back";
}

TYPED_TEST_P(MidiServicesRefusals, HandlesNeverGivenOutAreRefused) {
    MidiServices& s = this->services_;
    DriverHeader header(16);
    LPMIDIHDR h = &header.hdr;
    constexpr UINT size = sizeof(MIDIHDR);
    for (const std::uintptr_t value : {std::uintptr_t{0}, std::uintptr_t{0x7777}}) {
        const auto in = reinterpret_cast<HMIDIIN>(value);
        const auto out = reinterpret_cast<HMIDIOUT>(value);
        struct Case {
            const char* what;
            std::function<MMRESULT()> call;
        } cases[] = {
            {"midiInClose", [&] { return s.midiInClose(in); }},
            {"midiInStart", [&] { return s.midiInStart(in); }},
            {"midiInStop", [&] { return s.midiInStop(in); }},
            {"midiInReset", [&] { return s.midiInReset(in); }},
            {"midiInPrepareHeader", [&] { return s.midiInPrepareHeader(in, h, size); }},
            {"midiInUnprepareHeader", [&] { return s.midiInUnprepareHeader(in, h, size); }},
            {"midiInAddBuffer", [&] { return s.midiInAddBuffer(in, h, size); }},
            {"midiOutClose", [&] { return s.midiOutClose(out); }},
            {"midiOutShortMsg", [&] { return s.midiOutShortMsg(out, 0x00403C90); }},
            {"midiOutPrepareHeader", [&] { return s.midiOutPrepareHeader(out, h, size); }},
            {"midiOutUnprepareHeader", [&] { return s.midiOutUnprepareHeader(out, h, size); }},
            {"midiOutLongMsg", [&] { return s.midiOutLongMsg(out, h, size); }},
            {"midiOutReset", [&] { return s.midiOutReset(out); }},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.call(), MMSYSERR_INVALHANDLE) << c.what << " on " << value;
        EXPECT_EQ(header.hdr.dwFlags, 0u) << "a refused call changed the header";
    }
}

TYPED_TEST_P(MidiServicesRefusals, EveryResultCodeHasATextAndOtherNumbersAreRefused) {
    using String = std::basic_string<WCHAR>;
    MidiServices& s = this->services_;
    // The codes the device calls answer with have a text everywhere; our own tables have one
    // for every code the platform defines (wine's has none for 12-21, 70 and 71).
    std::vector<MMRESULT> known;
    const bool all = TypeParam::kOwnErrorTexts;
    const MMRESULT lastSystem = all ? MMSYSERR_LASTERROR : MMSYSERR_INVALPARAM;
    const MMRESULT lastMidi = all ? MIDIERR_LASTERROR : MIDIERR_INVALIDSETUP;
    for (MMRESULT c = MMSYSERR_BASE; c <= lastSystem; ++c) known.push_back(c);
    for (MMRESULT c = MIDIERR_BASE; c <= lastMidi; ++c) known.push_back(c);
    std::vector<String> texts;
    for (MMRESULT code : known) {
        WCHAR in[MAXERRORLENGTH] = {};
        WCHAR out[MAXERRORLENGTH] = {};
        ASSERT_EQ(s.midiInGetErrorTextW(code, in, MAXERRORLENGTH), MMSYSERR_NOERROR) << code;
        ASSERT_EQ(s.midiOutGetErrorTextW(code, out, MAXERRORLENGTH), MMSYSERR_NOERROR) << code;
        EXPECT_NE(String(in), String()) << code;
        EXPECT_EQ(String(in), String(out)) << code;
        if (const char* own = TypeParam::OwnErrorText(code)) {
            EXPECT_EQ(String(in), String(own, own + std::strlen(own))) << code;
        }
        texts.emplace_back(in);
    }
    if (all) {
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "two codes share a text";
    }

    // A text longer than the buffer is cut to fit, with its terminating zero.
    WCHAR whole[MAXERRORLENGTH] = {};
    WCHAR small[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    ASSERT_EQ(s.midiInGetErrorTextW(MMSYSERR_BADDEVICEID, whole, MAXERRORLENGTH), 0u);
    ASSERT_EQ(s.midiInGetErrorTextW(MMSYSERR_BADDEVICEID, small, 6), MMSYSERR_NOERROR);
    EXPECT_EQ(String(small), String(whole).substr(0, 5));

    for (MMRESULT unknown : {MMRESULT{22}, MMRESULT{63}, MMRESULT{72}, MMRESULT{9999}}) {
        WCHAR buffer[4] = {u'a', u'b', u'c', u'd'};
        EXPECT_EQ(s.midiOutGetErrorTextW(unknown, buffer, 4), MMSYSERR_BADERRNUM) << unknown;
        EXPECT_EQ(s.midiInGetErrorTextW(unknown, buffer, 4), MMSYSERR_BADERRNUM) << unknown;
        if (TypeParam::kOwnErrorTexts) {
            EXPECT_EQ(String(buffer, 4), (String{u'a', u'b', u'c', u'd'})) << unknown;
        }
    }
}

REGISTER_TYPED_TEST_SUITE_P(MidiServicesRefusals, DeviceNumbersPastTheLastAreRefused,
                            HandlesNeverGivenOutAreRefused,
                            EveryResultCodeHasATextAndOtherNumbersAreRefused);

// ---- with one input and one output

template <typename Rig>
class MidiServicesContract : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Rig::SetUpTestSuite(); }
    static void TearDownTestSuite() { Rig::TearDownTestSuite(); }

    HMIDIIN OpenIn() {
        HMIDIIN h = nullptr;
        EXPECT_EQ(services_.midiInOpen(&h, rig_.Input(), ContractRecorder::Callback(),
                                       in_.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return h;
    }
    HMIDIOUT OpenOut() {
        HMIDIOUT h = nullptr;
        EXPECT_EQ(services_.midiOutOpen(&h, rig_.Output(), ContractRecorder::Callback(),
                                        out_.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return h;
    }
    void Queue(HMIDIIN h, DriverHeader& header) {
        ASSERT_EQ(services_.midiInPrepareHeader(h, &header.hdr, sizeof(MIDIHDR)), 0u);
        ASSERT_EQ(services_.midiInAddBuffer(h, &header.hdr, sizeof(MIDIHDR)), 0u);
    }
    // Sends a marker note after what went before and waits for it: everything sent earlier
    // has then been delivered.
    bool Drain(std::size_t markersSoFar) {
        rig_.Send({0x9F, 0x7F, 0x7F});
        return WaitUntil([&] {
            std::size_t markers = 0;
            for (const auto& e : in_.Of(MIM_DATA)) markers += e.p1 == 0x7F7F9F;
            return markers > markersSoFar;
        });
    }

    ContractRecorder in_;  // first: outlive the services' threads
    ContractRecorder out_;
    Rig rig_;
    MidiServices& services_ = rig_.Services();
};

TYPED_TEST_SUITE_P(MidiServicesContract);

// Open and close call back on the calling thread before they return; each open has a handle
// of its own, which stops working once closed.
TYPED_TEST_P(MidiServicesContract, OpenAndCloseAreAnnouncedBeforeTheyReturn) {
    auto& s = this->services_;
    HMIDIIN in = this->OpenIn();
    ASSERT_EQ(this->in_.Count(), 1u);
    HMIDIOUT out1 = this->OpenOut();
    HMIDIOUT out2 = this->OpenOut();  // an output may be opened more than once
    ASSERT_EQ(this->out_.Count(), 2u);
    const auto hin = reinterpret_cast<DWORD_PTR>(in);
    const auto h1 = reinterpret_cast<DWORD_PTR>(out1);
    const auto h2 = reinterpret_cast<DWORD_PTR>(out2);
    EXPECT_NE(hin, h1);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(s.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiOutClose(out1), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiOutClose(out2), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInClose(in), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(s.midiOutShortMsg(out1, 0x90), MMSYSERR_INVALHANDLE);

    using Seen = std::vector<std::pair<DWORD_PTR, UINT>>;
    Seen seen;
    for (const auto& e : this->in_.All()) {
        seen.emplace_back(e.handle, e.msg);
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(seen, (Seen{{hin, MIM_OPEN}, {hin, MIM_CLOSE}}));
    seen.clear();
    for (const auto& e : this->out_.All()) {
        seen.emplace_back(e.handle, e.msg);
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(seen, (Seen{{h1, MOM_OPEN}, {h2, MOM_OPEN}, {h1, MOM_CLOSE}, {h2, MOM_CLOSE}}));
}

TYPED_TEST_P(MidiServicesContract, OpenArgumentsAndRecordsAreChecked) {
    auto& s = this->services_;
    const UINT in = this->rig_.Input();
    const UINT out = this->rig_.Output();
    const DWORD_PTR cb = ContractRecorder::Callback();
    const DWORD_PTR inst = this->in_.Instance();
    HMIDIIN hi = nullptr;
    HMIDIOUT ho = nullptr;
    MIDIINCAPSW inCaps{};
    MIDIOUTCAPSW outCaps{};
    struct Case {
        const char* what;
        std::function<MMRESULT()> call;
        MMRESULT expected;
    } cases[] = {
        {"input, window callback", [&] { return s.midiInOpen(&hi, in, cb, inst, CALLBACK_WINDOW); },
         MMSYSERR_INVALFLAG},
        {"input, no handle out",
         [&] { return s.midiInOpen(nullptr, in, cb, inst, CALLBACK_FUNCTION); },
         MMSYSERR_INVALPARAM},
        {"input, no callback", [&] { return s.midiInOpen(&hi, in, 0, inst, CALLBACK_FUNCTION); },
         MMSYSERR_INVALPARAM},
        {"output, window callback",
         [&] { return s.midiOutOpen(&ho, out, cb, inst, CALLBACK_WINDOW); }, MMSYSERR_INVALFLAG},
        {"output, no handle out",
         [&] { return s.midiOutOpen(nullptr, out, cb, inst, CALLBACK_FUNCTION); },
         MMSYSERR_INVALPARAM},
        {"output, no callback", [&] { return s.midiOutOpen(&ho, out, 0, inst, CALLBACK_FUNCTION); },
         MMSYSERR_INVALPARAM},
        {"input caps, short record", [&] { return s.midiInGetDevCapsW(in, &inCaps, 4); },
         MMSYSERR_INVALPARAM},
        {"input caps, no record", [&] { return s.midiInGetDevCapsW(in, nullptr, sizeof inCaps); },
         MMSYSERR_INVALPARAM},
        {"output caps, short record", [&] { return s.midiOutGetDevCapsW(out, &outCaps, 4); },
         MMSYSERR_INVALPARAM},
        {"output caps, no record",
         [&] { return s.midiOutGetDevCapsW(out, nullptr, sizeof outCaps); }, MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(hi, nullptr);
    EXPECT_EQ(ho, nullptr);
    EXPECT_EQ(this->in_.Count(), 0u) << "a refused open called back";
}

// Header states: MHDR_PREPARED from prepare to unprepare, MHDR_INQUEUE while the device holds
// the header; a header the device cannot use is refused and left as it was.
TYPED_TEST_P(MidiServicesContract, HeaderRules) {
    auto& s = this->services_;
    HMIDIIN in = this->OpenIn();
    HMIDIOUT out = this->OpenOut();
    DriverHeader queued(16), fresh(16), emptied(16), noBuffer(16), sent(16);
    ASSERT_EQ(s.midiInPrepareHeader(in, &queued.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(queued.hdr.dwFlags, MHDR_PREPARED);
    ASSERT_EQ(s.midiInAddBuffer(in, &queued.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(queued.hdr.dwFlags, MHDR_PREPARED | MHDR_INQUEUE);
    // Prepared while it had a buffer, then the buffer was taken away.
    ASSERT_EQ(s.midiInPrepareHeader(in, &emptied.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    emptied.hdr.lpData = nullptr;
    ASSERT_EQ(s.midiOutPrepareHeader(out, &sent.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    sent.hdr.lpData = nullptr;
    noBuffer.hdr.lpData = nullptr;
    constexpr UINT size = sizeof(MIDIHDR);
    struct Case {
        const char* what;
        std::function<MMRESULT()> call;
        MMRESULT expected;
    } cases[] = {
        {"prepare, short size", [&] { return s.midiInPrepareHeader(in, &fresh.hdr, size - 1); },
         MMSYSERR_INVALPARAM},
        {"prepare, no header", [&] { return s.midiInPrepareHeader(in, nullptr, size); },
         MMSYSERR_INVALPARAM},
        {"prepare, no buffer", [&] { return s.midiInPrepareHeader(in, &noBuffer.hdr, size); },
         MMSYSERR_INVALPARAM},
        {"add unprepared", [&] { return s.midiInAddBuffer(in, &fresh.hdr, size); },
         MIDIERR_UNPREPARED},
        {"add twice", [&] { return s.midiInAddBuffer(in, &queued.hdr, size); },
         MIDIERR_STILLPLAYING},
        {"add without a buffer", [&] { return s.midiInAddBuffer(in, &emptied.hdr, size); },
         MMSYSERR_INVALPARAM},
        {"unprepare queued", [&] { return s.midiInUnprepareHeader(in, &queued.hdr, size); },
         MIDIERR_STILLPLAYING},
        {"close with a header queued", [&] { return s.midiInClose(in); }, MIDIERR_STILLPLAYING},
        {"still open after the refused close", [&] { return s.midiInStop(in); }, MMSYSERR_NOERROR},
        {"output prepare, short size",
         [&] { return s.midiOutPrepareHeader(out, &fresh.hdr, size - 1); }, MMSYSERR_INVALPARAM},
        {"send unprepared", [&] { return s.midiOutLongMsg(out, &fresh.hdr, size); },
         MIDIERR_UNPREPARED},
        {"send without a buffer", [&] { return s.midiOutLongMsg(out, &sent.hdr, size); },
         MMSYSERR_INVALPARAM},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(fresh.hdr.dwFlags, 0u);
    EXPECT_EQ(noBuffer.hdr.dwFlags, 0u);
    EXPECT_EQ(emptied.hdr.dwFlags, MHDR_PREPARED);
    EXPECT_EQ(sent.hdr.dwFlags, MHDR_PREPARED);
    EXPECT_EQ(queued.hdr.dwFlags, MHDR_PREPARED | MHDR_INQUEUE);

    EXPECT_EQ(s.midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(queued.hdr.dwFlags, MHDR_PREPARED | MHDR_DONE);
    EXPECT_EQ(s.midiInUnprepareHeader(in, &queued.hdr, size), MMSYSERR_NOERROR);
    EXPECT_EQ(queued.hdr.dwFlags, MHDR_DONE);
    EXPECT_EQ(s.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiOutClose(out), MMSYSERR_NOERROR);
}

// Short messages arrive on a thread of the driver, in order, time-stamped in milliseconds
// since midiInStart; none arrives before the start or after the stop.
TYPED_TEST_P(MidiServicesContract, ShortMessagesArriveInOrderFromTheDriverWhileStarted) {
    auto& s = this->services_;
    HMIDIIN h = this->OpenIn();
    // Sent while input is not started, and given time to reach the device: never delivered.
    const auto passes = std::chrono::milliseconds(30);
    this->rig_.Send({0x90, 0x01, 0x01});
    std::this_thread::sleep_for(passes);
    ASSERT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
    constexpr DWORD kCount = 50;
    for (DWORD i = 0; i < kCount; ++i) this->rig_.Send({0x90, static_cast<std::uint8_t>(i), 0x40});
    ASSERT_TRUE(this->Drain(0));
    ASSERT_EQ(s.midiInStop(h), MMSYSERR_NOERROR);
    this->rig_.Send({0x80, 0x02, 0x02});
    std::this_thread::sleep_for(passes);
    ASSERT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(this->Drain(1));

    const auto data = this->in_.Of(MIM_DATA);
    ASSERT_EQ(data.size(), kCount + 2);
    for (DWORD i = 0; i < kCount; ++i) {
        EXPECT_EQ(data[i].p1, 0x400090 | i << 8) << i;
        EXPECT_EQ(data[i].handle, reinterpret_cast<DWORD_PTR>(h));
        EXPECT_NE(data[i].thread, std::this_thread::get_id());
        if (i > 0) {
            EXPECT_GE(data[i].p2, data[i - 1].p2);
        }
    }
    EXPECT_LT(data[0].p2, 10'000u) << "time stamps count from midiInStart";
    ASSERT_EQ(s.midiInReset(h), MMSYSERR_NOERROR);
    ASSERT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
}

// A system-exclusive block fills the queued headers in order, one time stamp for the block;
// what no header can take is dropped and reported once (kMimDataLost); headers not needed stay
// queued and come back empty, in order, on reset.
TYPED_TEST_P(MidiServicesContract, SysexFillsTheQueuedHeadersInOrder) {
    struct Case {
        const char* name;
        std::size_t block;
        std::vector<std::size_t> headers;
        std::vector<DWORD> filled;  // per returned header
        DWORD_PTR lost;
    } cases[] = {
        {"small block", 6, {4096, 4096}, {6}, 0},
        {"exact fit", 4096, {4096, 4096}, {4096}, 0},
        {"across three headers", 10000, {4096, 4096, 4096, 4096}, {4096, 4096, 1808}, 0},
        {"tiny headers", 10, {3, 3, 3, 3, 3}, {3, 3, 3, 1}, 0},
        {"rest lost when the headers run out", 10000, {4096, 4096}, {4096, 4096}, 1808},
        {"no header, all lost", 100, {}, {}, 100},
    };
    auto& s = this->services_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t longBefore = this->in_.Of(MIM_LONGDATA).size();
        const std::size_t lostBefore = this->in_.Of(kMimDataLost).size();
        const std::size_t markers = this->in_.Of(MIM_DATA).size();
        HMIDIIN h = this->OpenIn();
        std::vector<std::unique_ptr<DriverHeader>> headers;
        for (std::size_t size : c.headers) {
            headers.push_back(std::make_unique<DriverHeader>(size));
            this->Queue(h, *headers.back());
        }
        ASSERT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
        const std::vector<std::uint8_t> block = SysexBlock(c.block);
        this->rig_.Send(block);
        ASSERT_TRUE(this->Drain(markers));

        const auto returned = this->in_.Of(MIM_LONGDATA);
        ASSERT_EQ(returned.size() - longBefore, c.filled.size());
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < c.filled.size(); ++i) {
            const auto& e = returned[longBefore + i];
            EXPECT_EQ(e.p1, reinterpret_cast<DWORD_PTR>(&headers[i]->hdr)) << i;
            EXPECT_EQ(e.recorded, c.filled[i]) << i;
            EXPECT_EQ(e.flags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED),
                      MHDR_DONE | MHDR_PREPARED);
            EXPECT_EQ(e.p2, returned[longBefore].p2) << "one block, one time stamp";
            const std::vector<std::uint8_t> part = headers[i]->Recorded();
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), block.begin()));
        const auto lost = this->in_.Of(kMimDataLost);
        ASSERT_EQ(lost.size() - lostBefore, c.lost ? 1u : 0u);
        if (c.lost) {
            EXPECT_EQ(lost.back().p1, c.lost);
        }

        ASSERT_EQ(s.midiInReset(h), MMSYSERR_NOERROR);
        const auto after = this->in_.Of(MIM_LONGDATA);
        ASSERT_EQ(after.size() - longBefore, headers.size());
        for (std::size_t i = c.filled.size(); i < headers.size(); ++i) {
            EXPECT_EQ(after[longBefore + i].p1, reinterpret_cast<DWORD_PTR>(&headers[i]->hdr));
            EXPECT_EQ(after[longBefore + i].recorded, 0u);
        }
        ASSERT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
    }
}

// Reset hands every queued header back, empty and in order, before it returns, and leaves
// input stopped.
TYPED_TEST_P(MidiServicesContract, ResetReturnsEveryQueuedHeaderBeforeItReturns) {
    auto& s = this->services_;
    HMIDIIN h = this->OpenIn();
    std::vector<std::unique_ptr<DriverHeader>> headers;
    for (int i = 0; i < 4; ++i) {
        headers.push_back(std::make_unique<DriverHeader>(64));
        this->Queue(h, *headers.back());
    }
    headers[2]->hdr.dwBytesRecorded = 99;  // a stale count from an earlier use
    ASSERT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_EQ(s.midiInReset(h), MMSYSERR_NOERROR);
    const auto got = this->in_.Of(MIM_LONGDATA);  // no waiting: reset has returned them
    ASSERT_EQ(got.size(), headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(got[i].p1, reinterpret_cast<DWORD_PTR>(&headers[i]->hdr));
        EXPECT_EQ(got[i].recorded, 0u);
        EXPECT_EQ(got[i].flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    }
    this->rig_.Send({0x90, 0x3C, 0x40});  // input is stopped now
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(this->in_.Of(MIM_DATA).empty());
    for (auto& header : headers)
        EXPECT_EQ(s.midiInUnprepareHeader(h, &header->hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(this->in_.All().back().msg, MIM_CLOSE);
}

// Once midiInStop, midiInReset or midiInClose returns, not one more callback comes for what it
// ended, however busy the input was (apart from MIM_CLOSE and the headers reset hands back,
// which come before the call returns).
TYPED_TEST_P(MidiServicesContract, NoInputCallbackAfterStopResetOrCloseReturns) {
    enum Ending { kStop, kReset, kClose };
    auto& s = this->services_;
    this->rig_.StartFlood();
    for (Ending ending : {kStop, kReset, kClose}) {
        for (int round = 0; round < TypeParam::kRounds; ++round) {
            SCOPED_TRACE(testing::Message() << "ending " << ending << ", round " << round);
            ContractRecorder recorder;
            recorder.SetSpin(std::chrono::microseconds(50));
            HMIDIIN h = nullptr;
            ASSERT_EQ(s.midiInOpen(&h, this->rig_.Input(), ContractRecorder::Callback(),
                                   recorder.Instance(), CALLBACK_FUNCTION),
                      MMSYSERR_NOERROR);
            std::vector<std::unique_ptr<DriverHeader>> headers;
            for (int i = 0; ending != kClose && i < 4; ++i) {
                headers.push_back(std::make_unique<DriverHeader>(32));
                ASSERT_EQ(s.midiInPrepareHeader(h, &headers.back()->hdr, sizeof(MIDIHDR)), 0u);
                ASSERT_EQ(s.midiInAddBuffer(h, &headers.back()->hdr, sizeof(MIDIHDR)), 0u);
            }
            ASSERT_EQ(s.midiInStart(h), MMSYSERR_NOERROR);
            ASSERT_TRUE(WaitUntil([&] { return !recorder.Of(MIM_DATA).empty(); }));
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
            switch (ending) {
                case kStop:
                    ASSERT_EQ(s.midiInStop(h), MMSYSERR_NOERROR);
                    break;
                case kReset:
                    ASSERT_EQ(s.midiInReset(h), MMSYSERR_NOERROR);
                    break;
                case kClose:
                    ASSERT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
                    break;
            }
            recorder.Seal();
            const std::size_t ended = recorder.Count();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));  // over a JACK period
            EXPECT_EQ(recorder.Late(), 0);
            EXPECT_EQ(recorder.Count(), ended);
            ASSERT_FALSE(recorder.Full());
            if (ending == kClose) {
                EXPECT_EQ(recorder.All().back().msg, MIM_CLOSE);
                continue;
            }
            // Every header comes back once, filled by the flood or handed back by the reset.
            if (ending == kStop) {
                ASSERT_EQ(s.midiInReset(h), MMSYSERR_NOERROR);
            }
            const auto returned = recorder.Of(MIM_LONGDATA);
            for (const auto& header : headers) {
                const auto p1 = reinterpret_cast<DWORD_PTR>(&header->hdr);
                EXPECT_EQ(std::count_if(returned.begin(), returned.end(),
                                        [&](const auto& e) { return e.p1 == p1; }),
                          1);
                EXPECT_EQ(header->hdr.dwFlags & (MHDR_INQUEUE | MHDR_DONE), MHDR_DONE);
            }
            ASSERT_EQ(s.midiInClose(h), MMSYSERR_NOERROR);
        }
    }
}

// Each block sent is answered with MOM_DONE from a thread of the driver, in order; after
// midiOutReset returns every block has been answered, once, and nothing more comes.
TYPED_TEST_P(MidiServicesContract, EveryBlockSentIsAnsweredOnceByResetAtTheLatest) {
    auto& s = this->services_;
    HMIDIOUT h = this->OpenOut();
    std::vector<std::unique_ptr<DriverHeader>> blocks;
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(std::make_unique<DriverHeader>(6));
        const std::vector<std::uint8_t> bytes = SysexBlock(6);
        std::memcpy(blocks.back()->data.data(), bytes.data(), bytes.size());
        ASSERT_EQ(s.midiOutPrepareHeader(h, &blocks.back()->hdr, sizeof(MIDIHDR)), 0u);
        ASSERT_EQ(s.midiOutLongMsg(h, &blocks.back()->hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(WaitUntil([&] { return this->out_.Of(MOM_DONE).size() == 3; }));
    auto done = this->out_.Of(MOM_DONE);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].p1, reinterpret_cast<DWORD_PTR>(&blocks[i]->hdr));
        EXPECT_EQ(done[i].flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
        EXPECT_NE(done[i].thread, std::this_thread::get_id());
        EXPECT_EQ(s.midiOutUnprepareHeader(h, &blocks[i]->hdr, sizeof(MIDIHDR)), 0u);
    }

    // Many blocks, then a reset while the driver is still answering them.
    std::vector<std::unique_ptr<DriverHeader>> more;
    for (int i = 0; i < 100; ++i) {
        more.push_back(std::make_unique<DriverHeader>(6));
        const std::vector<std::uint8_t> bytes = SysexBlock(6);
        std::memcpy(more.back()->data.data(), bytes.data(), bytes.size());
        ASSERT_EQ(s.midiOutPrepareHeader(h, &more.back()->hdr, sizeof(MIDIHDR)), 0u);
        ASSERT_EQ(s.midiOutLongMsg(h, &more.back()->hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(s.midiOutReset(h), MMSYSERR_NOERROR);
    this->out_.Seal();
    done = this->out_.Of(MOM_DONE);
    ASSERT_EQ(done.size(), 3 + more.size());
    for (std::size_t i = 0; i < more.size(); ++i) {
        EXPECT_EQ(done[3 + i].p1, reinterpret_cast<DWORD_PTR>(&more[i]->hdr)) << i;
        EXPECT_EQ(more[i]->hdr.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE) << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
    EXPECT_EQ(this->out_.Late(), 0);
    EXPECT_EQ(s.midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(this->out_.Late(), 1) << "only MOM_CLOSE after the reset";
    EXPECT_EQ(this->out_.All().back().msg, MOM_CLOSE);
}

REGISTER_TYPED_TEST_SUITE_P(MidiServicesContract, OpenAndCloseAreAnnouncedBeforeTheyReturn,
                            OpenArgumentsAndRecordsAreChecked, HeaderRules,
                            ShortMessagesArriveInOrderFromTheDriverWhileStarted,
                            SysexFillsTheQueuedHeadersInOrder,
                            ResetReturnsEveryQueuedHeaderBeforeItReturns,
                            NoInputCallbackAfterStopResetOrCloseReturns,
                            EveryBlockSentIsAnsweredOnceByResetAtTheLatest);

}  // namespace traqueta::test
