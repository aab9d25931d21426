/*
 * Drives the driver callback directly, without a device, and checks its two outputs: the entry put
 * in the ring and the notice posted to the control block's window. The fixture builds a control
 * block with a ring of two entries and a hidden window that records what it is sent. A table
 * covers the message kinds against the filter switches, a full ring and a missing ring, and
 * further tests follow the counters for filtered messages, unposted notices, lost bytes and parked
 * headers. Notices reach the recorder only when the message queue is pumped, so a test pumps
 * before it looks at them.
 */
#include "midi/MidiCallback.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "tests/support/MessageQueue.h"

namespace {

using namespace traqueta::test;

// A window message cut down to the three fields the tests compare.
struct Notice {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// A control block, a small ring and a hidden window that records the notices it receives.
class CallbackFixture : public ::testing::Test {
protected:
    // Two entries are enough to reach the full state with two calls, which several tests count on.
    void SetUp() override {
        info = MidiCtlInfoCreate();
        ASSERT_NE(info, nullptr);
        info->PBuffer = CircularBufferCreate(2);
        // The handler captures the fixture, so the window has to be gone before the fixture is.
        info->hWindow = AllocateHWnd([this](TMessage& m) {
            notices.push_back({m.Msg, m.WParam, m.LParam});
        });
    }
    // Notices still queued are delivered first, while their window exists. The control block goes
    // last because the window handle and the ring pointer are read from it.
    void TearDown() override {
        ProcessMessages();
        DeallocateHWnd(info->hWindow);
        CircularBufferDestroy(info->PBuffer);
        MidiCtlInfoDestroy(info);
    }

    // The control block travels as the callback's instance value, as it would from a real open;
    // the device handle is passed as null.
    void Call(UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
        MidiDriverCallback(nullptr, msg, reinterpret_cast<DWORD_PTR>(info), p1, p2);
    }
    // Pumps the queue, then hands over the recorded notices and leaves the list empty, so a second
    // call returns just what came since.
    std::vector<Notice> TakeNotices() {
        ProcessMessages();
        return std::exchange(notices, {});
    }
    // Removes the oldest entry and returns a copy, or nothing when the ring is empty or absent.
    // Peek leaves the entry in place, hence the drop after it.
    std::optional<TMidiBufferItem> TakeEntry() {
        TMidiBufferItem item;
        if (!info->PBuffer || !CircularBufferPeek(info->PBuffer, item)) return std::nullopt;
        CircularBufferDrop(info->PBuffer);
        return item;
    }

    PMidiCtlInfo info = nullptr;
    std::vector<Notice> notices;
};

MIDIHDR g_header;
// The callback receives headers as plain integers, while the stored entry holds the pointer again.
const auto kHeaderAddress = reinterpret_cast<DWORD_PTR>(&g_header);
// A header address whose low byte looks like Timing Clock must never be taken for one.
const DWORD_PTR kAddressEndingF8 = 0x1000F8;

// One call of the callback with the switches set before it. An empty stored or notice field means
// that the ring must gain nothing or that no message may be posted.
struct Case {
    const char* name;
    bool sysexOnly, filterMTC, filterAS, fullRing, nullBuffer;
    UINT msg;
    DWORD_PTR p1, p2;
    std::optional<TMidiBufferItem> stored;
    std::optional<Notice> notice;
};

// Stored entries announce themselves with 0x3C3, losses with 0x400, and a finished output header
// with 0x3C9 and its address in lParam. In 0x403C90 the low byte 0x90 is the status, followed by
// 0x3C and 0x40. The filters compare that status byte for short messages, so a quarter frame
// (0xF1) passes while 0xF8 and 0xFE can be dropped.
const Case kCases[] = {
    {"NoteOnStored", false, true, true, false, false, MIM_DATA, 0x403C90, 77,
     TMidiBufferItem{77, 0x403C90, nullptr}, Notice{0x3C3, 0, 0}},
    {"ClockStoredWhenNotFiltered", false, false, false, false, false, MIM_DATA, 0xF8, 5,
     TMidiBufferItem{5, 0xF8, nullptr}, Notice{0x3C3, 0, 0}},
    {"ClockDroppedWhenFiltered", false, true, false, false, false, MIM_DATA, 0xF8, 5, std::nullopt,
     std::nullopt},
    {"ActiveSensingDroppedWhenFiltered", false, false, true, false, false, MIM_DATA, 0xFE, 5,
     std::nullopt, std::nullopt},
    {"ActiveSensingStoredWhenNotFiltered", false, true, false, false, false, MIM_DATA, 0xFE, 6,
     TMidiBufferItem{6, 0xFE, nullptr}, Notice{0x3C3, 0, 0}},
    {"QuarterFrameNeverFiltered", false, true, true, false, false, MIM_DATA, 0x23F1, 9,
     TMidiBufferItem{9, 0x23F1, nullptr}, Notice{0x3C3, 0, 0}},
    {"ShortMessageDroppedWhenSysexOnly", true, false, false, false, false, MIM_DATA, 0x403C90, 1,
     std::nullopt, std::nullopt},
    {"LongDataStoredWhenSysexOnly", true, true, true, false, false, MIM_LONGDATA, kHeaderAddress,
     42, TMidiBufferItem{42, 0, &g_header}, Notice{0x3C3, 0, 0}},
    {"LongErrorStoredLikeLongData", false, true, true, false, false, MIM_LONGERROR, kHeaderAddress,
     43, TMidiBufferItem{43, 0, &g_header}, Notice{0x3C3, 0, 0}},
    {"HeaderAddressEndingInF8NotFiltered", false, true, true, false, false, MIM_LONGDATA,
     kAddressEndingF8, 44, TMidiBufferItem{44, 0, reinterpret_cast<PMidiHdr>(kAddressEndingF8)},
     Notice{0x3C3, 0, 0}},
    {"FullRingShortPostsOverflow", false, true, true, true, false, MIM_DATA, 0x403C90, 1,
     std::nullopt, Notice{0x400, 0, 0}},
    {"FullRingLongPostsOverflow", false, true, true, true, false, MIM_LONGDATA, kHeaderAddress, 1,
     std::nullopt, Notice{0x400, 0, 0}},
    {"DataLostPostsOverflow", true, true, true, false, false, kMimDataLost, 500, 1, std::nullopt,
     Notice{0x400, 0, 0}},
    {"NullBufferStoresAndPostsNothing", false, false, false, false, true, MIM_DATA, 0x403C90, 1,
     std::nullopt, std::nullopt},
    {"DoneAlwaysPosted", true, true, true, true, false, MOM_DONE, kHeaderAddress, 0, std::nullopt,
     Notice{0x3C9, 0, static_cast<LPARAM>(kHeaderAddress)}},
    {"DonePostedWithoutBuffer", false, false, false, false, true, MOM_DONE, kAddressEndingF8, 0,
     std::nullopt, Notice{0x3C9, 0, static_cast<LPARAM>(kAddressEndingF8)}},
    {"OpenIgnored", false, false, false, false, false, MIM_OPEN, 0, 0, std::nullopt, std::nullopt},
    {"CloseIgnored", false, false, false, false, false, MIM_CLOSE, 0, 0, std::nullopt,
     std::nullopt},
    {"InvalidShortMessagePostsOverflow", false, false, false, false, false, MIM_ERROR, 0x403C90, 1,
     std::nullopt, Notice{0x400, 0, 0}},
    {"OutputOpenIgnored", false, false, false, false, false, MOM_OPEN, 0, 0, std::nullopt,
     std::nullopt},
    {"OutputCloseIgnored", false, false, false, false, false, MOM_CLOSE, 0, 0, std::nullopt,
     std::nullopt},
};

// Joins the fixture with the table, so each case runs on a fresh control block, ring and window.
class MidiDriverCallbackCases : public CallbackFixture,
                                public ::testing::WithParamInterface<Case> {};

TEST_P(MidiDriverCallbackCases, FiltersStoresAndNotifies) {
    const Case& c = GetParam();
    info->SysexOnly = c.sysexOnly;
    info->FilterMTC = c.filterMTC;
    info->FilterAS = c.filterAS;
    // Times 100 and 101 occur in no case, so an entry that was overwritten or pushed out would be
    // noticed.
    const TMidiBufferItem held1{100, 0x90, nullptr}, held2{101, 0x80, nullptr};
    if (c.fullRing) {
        ASSERT_TRUE(CircularBufferPut(info->PBuffer, &held1));
        ASSERT_TRUE(CircularBufferPut(info->PBuffer, &held2));
    }
    PCircularBuffer ring = info->PBuffer;
    // The ring is only detached for the call and put back afterwards, so the test can see that it
    // stayed empty and the teardown can free it.
    if (c.nullBuffer) info->PBuffer = nullptr;

    Call(c.msg, c.p1, c.p2);

    info->PBuffer = ring;
    if (c.fullRing) {  // what was held is kept, and nothing was added behind it
        ASSERT_EQ(info->PBuffer->EventCount.load(), 2);
        // Taking both held entries out leaves the ring empty, so the next take finds an entry only
        // if the callback wrongly added one.
        EXPECT_EQ(TakeEntry()->timestamp, held1.timestamp);
        EXPECT_EQ(TakeEntry()->timestamp, held2.timestamp);
    }
    auto entry = TakeEntry();
    ASSERT_EQ(entry.has_value(), c.stored.has_value());
    if (entry) {
        EXPECT_EQ(entry->timestamp, c.stored->timestamp);
        EXPECT_EQ(entry->data, c.stored->data);
        EXPECT_EQ(entry->sysex, c.stored->sysex);
    }
    auto posted = TakeNotices();
    // The count is asserted before the first notice is read, since the list may be empty.
    ASSERT_EQ(posted.size(), c.notice ? 1u : 0u);
    if (c.notice) {
        EXPECT_EQ(posted[0].msg, c.notice->msg);
        EXPECT_EQ(posted[0].wParam, c.notice->wParam);
        EXPECT_EQ(posted[0].lParam, c.notice->lParam);
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(All, MidiDriverCallbackCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallbackFixture, SwitchChangesApplyToTheVeryNextCall) {
    info->FilterAS = true;
    Call(MIM_DATA, 0xFE, 1);
    info->FilterAS = false;
    Call(MIM_DATA, 0xFE, 2);
    info->SysexOnly = true;
    Call(MIM_DATA, 0x90, 3);
    auto entry = TakeEntry();
    ASSERT_TRUE(entry);
    // Time 1 was filtered and time 3 refused by SysexOnly, which leaves time 2 as the one entry
    // and one notice.
    EXPECT_EQ(entry->timestamp, 2u);
    EXPECT_FALSE(TakeEntry());
    EXPECT_EQ(TakeNotices().size(), 1u);
}

// What the filter drops leaves no entry, so its count is the only trace: exactly the dropped
// messages are counted, each under its own kind, and nothing that was stored or not filtered.
TEST_F(CallbackFixture, FilteredClockAndActiveSensingAreCounted) {
    struct Step {
        bool filterMTC, filterAS;
        UINT msg;
        DWORD_PTR p1;
    };
    const Step steps[] = {
        {true, true, MIM_DATA, 0xF8},
        {true, true, MIM_DATA, 0xF8},
        {true, true, MIM_DATA, 0xFE},
        {false, true, MIM_DATA, 0xF8},                 // stored
        {true, false, MIM_DATA, 0xFE},                 // stored
        {true, true, MIM_LONGDATA, kAddressEndingF8},  // a header
        {true, true, MIM_DATA, 0xF8},
        {true, true, MIM_DATA, 0x403C90},
    };
    for (const Step& step : steps) {
        info->FilterMTC = step.filterMTC;
        info->FilterAS = step.filterAS;
        Call(step.msg, step.p1, 0);
        TakeEntry();  // keeps the small ring from filling
    }
    // The clocks are steps one, two and seven; the third step is the lone Active Sensing message.
    // Steps four and five had their filter off, step six was a header and step eight a note.
    EXPECT_EQ(info->HiddenClocks.load(), 3u);
    EXPECT_EQ(info->HiddenActiveSensing.load(), 1u);
}

// When the window's queue is full the notice cannot be posted; it must not vanish silently.
TEST_F(CallbackFixture, NoticesThatCannotBePostedAreCounted) {
    // The messages that fill the queue belong to another window, so they never mix with the
    // notices recorded here.
    HWND other = AllocateHWnd([](TMessage&) {});
    SKIP_UNLESS_QUEUE_FILLED(other);
    Call(MIM_DATA, 0x403C90, 1);  // stored
    Call(MIM_DATA, 0x403C90, 2);  // stored: the ring of two is now full
    Call(MIM_DATA, 0x403C90, 3);  // lost
    // Two messages were stored but could not be announced, and the third was lost without its
    // overflow notice; the two kinds are counted apart.
    EXPECT_EQ(info->LostInputNotices.load(), 2u);
    EXPECT_EQ(info->LostOverflowNotices.load(), 1u);
    ProcessMessages();
    DeallocateHWnd(other);
    // The ring is still full, so what gets posted is an overflow notice, and neither counter
    // moves.
    Call(MIM_DATA, 0xF8, 4);  // the queue has room again: posted as usual
    EXPECT_EQ(info->LostInputNotices.load(), 2u);
    EXPECT_EQ(info->LostOverflowNotices.load(), 1u);
    EXPECT_EQ(TakeNotices().size(), 1u);
}

// Lost system-exclusive bytes are counted, and a header the full ring refused is parked for the
// main thread to give back to the driver instead of being stranded.
TEST_F(CallbackFixture, LossesCountBytesAndParkRefusedHeaders) {
    MIDIHDR headers[3] = {};
    headers[0].dwBytesRecorded = 10;
    headers[1].dwBytesRecorded = 20;
    Call(MIM_DATA, 0x403C90, 1);
    Call(MIM_DATA, 0x403C90, 2);  // the ring of two is now full
    Call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(&headers[0]), 3);
    Call(MIM_LONGERROR, reinterpret_cast<DWORD_PTR>(&headers[1]), 4);
    Call(MIM_DATA, 0x403C90, 5);
    Call(kMimDataLost, 1000, 6);
    EXPECT_FALSE(info->LossUncounted.load());  // every loss so far came with its size
    Call(kMimDataLost, 0, 7);                  // dropped, how many unknown
    EXPECT_TRUE(info->LossUncounted.load());
    // 10 + 20 from the two refused headers and 1000 from the driver's own report; the lost short
    // message adds no bytes.
    EXPECT_EQ(info->LostBytes.load(), 1030u);
    EXPECT_EQ(info->ParkedCount.load(), 2u);
    std::vector<PMidiHdr> parked;
    // Empty slots read as null and are skipped; the rest come out in the order they were parked.
    for (auto& slot : info->ParkedHeaders)
        if (PMidiHdr h = slot.load()) parked.push_back(h);
    EXPECT_EQ(parked, (std::vector<PMidiHdr>{&headers[0], &headers[1]}));
    EXPECT_EQ(TakeNotices().size(), 7u);  // two stored, five losses
}

TEST_F(CallbackFixture, HeadersBeyondTheParkingSlotsAreStillCountedLost) {
    // One header more than there are slots, one byte in each, so the lost bytes equal the number
    // of refused headers.
    std::vector<MIDIHDR> headers(kMaxParkedHeaders + 1);
    Call(MIM_DATA, 0x403C90, 1);
    Call(MIM_DATA, 0x403C90, 2);
    for (auto& h : headers) {
        h.dwBytesRecorded = 1;
        Call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(&h), 3);
    }
    EXPECT_EQ(info->ParkedCount.load(), kMaxParkedHeaders);
    EXPECT_EQ(info->LostBytes.load(), kMaxParkedHeaders + 1);
    // Two notices for the stored messages and one for each refused header, parked or not.
    EXPECT_EQ(TakeNotices().size(), 2 + kMaxParkedHeaders + 1);
}

// With no control block there is no window or ring to reach, so the callback must return before
// using either.
TEST(MidiDriverCallback, NullControlBlockDoesNothing) {
    MidiDriverCallback(nullptr, MIM_DATA, 0, 0x90, 0);
    MidiDriverCallback(nullptr, MOM_DONE, 0, kHeaderAddress, 0);
    MidiDriverCallback(nullptr, kMimDataLost, 0, 100, 0);
    EXPECT_EQ(PendingMessages(), 0u);
}

}  // namespace
