/*
 * Checks who owns memory and what a fresh object holds for the MIDI types: shared locked blocks, a
 * header with its data block, events, control info and byte-sized sets. The block tests read
 * GlobalMemoryLiveBlocks() first and compare with that number at the end, so blocks alive
 * beforehand do not matter. Refusals are forced through GlobalMemorySetAllocLimit, whose setting
 * outlasts the call, so a test that lowers it sets -1 again before going on.
 */
#include "midi/MidiType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "midi/CircBuf.h"
#include "midi/MidiDefs.h"
#include "platform/GlobalMemory.h"

namespace {

TEST(SharedLockedBlock, IsZeroFilledAndFreedByItsHandle) {
    const int before = GlobalMemoryLiveBlocks();
    // With size 1 the first and last byte are the same one; 65535 is the largest size a
    // std::uint16_t can carry.
    for (std::uint16_t size : {1, 64, 65535}) {
        SCOPED_TRACE(size);
        HGLOBAL handle{};
        auto* p = static_cast<unsigned char*>(AllocSharedLockedBlock(size, handle));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(handle);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[size - 1], 0);
        p[size - 1] = 0xAA;  // the whole size is usable (ASan checks the bound)
        FreeSharedLockedBlock(handle, p);
    }
    FreeSharedLockedBlock(HGLOBAL{}, reinterpret_cast<void*>(0x1234));  // zero handle: nothing
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
}

TEST(SharedLockedBlock, RefusalGivesNullAndZeroHandle) {
    GlobalMemorySetAllocLimit(0);
    // Starts non-zero, so the zero seen afterwards must have been written by the refused call.
    HGLOBAL handle = reinterpret_cast<HGLOBAL>(std::uintptr_t{99});
    EXPECT_EQ(AllocSharedLockedBlock(16, handle), nullptr);
    EXPECT_FALSE(handle);
    GlobalMemorySetAllocLimit(-1);
}

TEST(MyMidiHdr, OwnsAHeaderPointingAtItsDataBlock) {
    const int before = GlobalMemoryLiveBlocks();
    {
        TMyMidiHdr hdr(4096);
        ASSERT_NE(hdr.hdrPointer, nullptr);
        ASSERT_NE(hdr.sysexPointer, nullptr);
        EXPECT_TRUE(hdr.hdrHandle);
        EXPECT_TRUE(hdr.sysexHandle);
        EXPECT_EQ(hdr.hdrPointer->lpData, hdr.sysexPointer);
        EXPECT_EQ(hdr.hdrPointer->dwBufferLength, 4096u);
        EXPECT_EQ(hdr.hdrPointer->dwBytesRecorded, 0u);
        EXPECT_EQ(hdr.hdrPointer->dwUser, 0u);
        EXPECT_EQ(hdr.hdrPointer->dwFlags, 0u);
        std::memset(hdr.sysexPointer, 0xF7, 4096);
        // One block for the header and one for the data, hence two more than before.
        EXPECT_EQ(GlobalMemoryLiveBlocks(), before + 2);
    }
    {
        // Size 0 is no error: the constructor does not throw, and neither block is allocated.
        TMyMidiHdr empty(0);
        EXPECT_EQ(empty.hdrPointer, nullptr);
        EXPECT_EQ(empty.sysexPointer, nullptr);
        EXPECT_FALSE(empty.hdrHandle);
        EXPECT_FALSE(empty.sysexHandle);
    }
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
}

TEST(MyMidiHdr, RaisesAndKeepsNothingWhenABlockIsRefused) {
    const int before = GlobalMemoryLiveBlocks();
    for (int allowed : {0, 1}) {  // header refused; data block refused after the header
        SCOPED_TRACE(allowed);
        GlobalMemorySetAllocLimit(allowed);
        // With 1 allowed, the header block already exists when the data block is refused. C++ runs
        // no destructor for an object whose constructor throws, so that header has to be released
        // on the way out.
        EXPECT_THROW(TMyMidiHdr(128), EOutOfMemory);
        GlobalMemorySetAllocLimit(-1);
        EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
    }
}

TEST(MyMidiEvent, StartsEmptyAndOwnsItsSysexBytes) {
    TMyMidiEvent event;
    EXPECT_EQ(event.MidiMessage, 0);
    EXPECT_EQ(event.Data1, 0);
    EXPECT_EQ(event.Data2, 0);
    EXPECT_EQ(event.Time, 0u);
    EXPECT_EQ(event.SysexLength, 0);
    EXPECT_EQ(event.Sysex, nullptr);
    // Released with the event; a leak here fails the AddressSanitizer run.
    auto sysex = std::make_unique<TMyMidiEvent>();
    sysex->MidiMessage = 0xF0;
    sysex->SysexLength = 3;
    sysex->Sysex.reset(new std::uint8_t[3]{0xF0, 0x7E, 0xF7});
}

TEST(MidiCtlInfo, StartsZeroedAndKnowsItsOwnBlock) {
    const int before = GlobalMemoryLiveBlocks();
    PMidiCtlInfo info = MidiCtlInfoCreate();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->hMem);
    EXPECT_EQ(info->PBuffer, nullptr);
    EXPECT_EQ(info->hWindow, nullptr);
    EXPECT_FALSE(info->SysexOnly);
    EXPECT_FALSE(info->FilterMTC);
    EXPECT_FALSE(info->FilterAS);
    // Takes just the pointer; the block itself carries its handle in hMem.
    MidiCtlInfoDestroy(info);
    MidiCtlInfoDestroy(nullptr);
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
}

TEST(ByteSets, BitNStandsForOrdinalN) {
    EXPECT_EQ((TMidiMsgFilter{msgActiveSensing}.Bits()), 0x01);
    EXPECT_EQ((TMidiMsgFilter{msgMidiTimeCode}.Bits()), 0x02);
    // 0x09 is 1 + 8, so the two members have ordinals 0 and 3.
    EXPECT_EQ((TFeatureSet{ftCaching, ftStereoVolume}.Bits()), 0x09);
    TFeatureSet set;
    EXPECT_TRUE(set.Empty());
    set.Include(ftVolume);
    EXPECT_TRUE(set.Contains(ftVolume));
    EXPECT_FALSE(set.Contains(ftStreaming));
    set.Exclude(ftVolume);
    EXPECT_TRUE(set.Empty());
    // These count from 0, one below the General MIDI program numbers: trumpet is program 57 there
    // and 56 here.
    EXPECT_EQ(gmiAcousticGrandPiano, 0);
    EXPECT_EQ(gmiTrumpet, 56);
    EXPECT_EQ(gmiGunshot, 127);
}

}  // namespace
