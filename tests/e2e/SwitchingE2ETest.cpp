// Switching the input and the output back and forth between two real JACK clients, a
// thousand times, while both keep sending and what arrives is forwarded to the output (as the
// window does with "LINK" ticked). Built with AddressSanitizer it also checks for leaks.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/GlobalMemory.h"
#include "platform/HiddenWindow.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/JackHarness.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Moves a TMidiInput and a TMidiOutput together between two JACK peers, one repeating a Note On
// and the other a short sysex. The input's handler compares each event with the message expected
// of its kind, then forwards it to whichever peer the output has open. Once both objects are gone,
// the test checks the counts, the live global memory blocks and what the peers received.
TEST(SwitchingE2E, InputAndOutputSwitchAThousandTimesWhileClientsSend) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    const Bytes note = {0x90, 0x3C, 0x40};
    const Bytes sysex = {0xF0, 0x7D, 0x10, 0x20, 0x30, 0xF7};
    JackPeer a("tq-a");
    JackPeer b("tq-b");
    ASSERT_TRUE(a.Ok() && b.Ok());
    a.StartRepeating(note, 1);   // every period
    b.StartRepeating(sysex, 3);  // every third period

    LinuxMidiServices services;
    ScopedMidiServices use(services);
    const int inA = InputNumber(services, "tq-a:out"), inB = InputNumber(services, "tq-b:out");
    const int outA = OutputNumber(services, "tq-a:in"), outB = OutputNumber(services, "tq-b:in");
    ASSERT_TRUE(inA >= 0 && inB >= 0 && outA >= 0 && outB >= 0) << "a peer is not listed";
    // Taken before the input and output exist and compared after they are destroyed, so blocks
    // that belong to the setup do not count as left behind.
    const int blocksBefore = GlobalMemoryLiveBlocks();

    int shortIn = 0, sysexIn = 0, badIn = 0, blocksBack = 0;
    {
        auto input = std::make_unique<TMidiInput>(nullptr);
        auto output = std::make_unique<TMidiOutput>(nullptr);
        input->OnMidiInput = [&](TObject*) {
            auto e = input->GetMidiEvent();
            if (!e) return;
            if (e->Sysex) {
                ++sysexIn;
                if (Bytes(e->Sysex.get(), e->Sysex.get() + e->SysexLength) != sysex) ++badIn;
            } else {
                ++shortIn;
                if (Bytes{e->MidiMessage, e->Data1, e->Data2} != note) ++badIn;
            }
            // An event that arrives while the output is not open is dropped rather than kept for
            // later, so fewer messages may be forwarded than were received.
            if (output->State() == mosOpen) output->PutMidiEvent(*e);
        };
        output->OnMidiOutput = [&](TObject*) { ++blocksBack; };
        input->SetDeviceID(inA);
        input->OpenAndStart();
        output->SetDeviceID(outA);
        ASSERT_TRUE(output->Open());

        const auto start = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            // Both start on A, so pass 0 already switches to B, pass 1 returns to A, and pass 999
            // ends on A.
            const bool toB = i % 2 == 0;
            input->ChangeDevice(toB ? inB : inA, true);
            ASSERT_TRUE(output->ChangeDevice(toB ? outB : outA, true)) << "switch " << i;
            ProcessMessages(2ms);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::cout << "1,000 switches of input and output in " << seconds << " s; in: " << shortIn
                  << " short, " << sysexIn << " blocks; blocks handed back: " << blocksBack << "\n";
        input->StopAndClose();
        EXPECT_TRUE(output->Close());
        // The handlers refer to the input, the output and the counters, so messages still pending
        // after the close are given 50 ms while all of these exist.
        const auto settle = Clock::now() + 50ms;
        while (Clock::now() < settle) ProcessMessages(1ms);
    }
    ProcessMessages();
    a.StopRepeating();
    b.StopRepeating();

    EXPECT_EQ(badIn, 0);
    // Only lower limits are checked, because how many messages arrive depends on how the switches
    // fall between JACK periods.
    EXPECT_GT(shortIn, 100) << "the input heard the first client";
    EXPECT_GT(sysexIn, 20) << "the input heard the second client";
    EXPECT_EQ(GlobalMemoryLiveBlocks(), blocksBefore) << "shared blocks left behind";
    // What both clients heard is what was forwarded, whole.
    int heard = 0;
    for (auto* peer : {&a, &b})
        for (const auto& m : peer->Received()) {
            ++heard;
            // Either message is valid at either peer: the input switches before the output, so the
            // two are not on the same peer at every moment.
            EXPECT_TRUE(m == note || m == sysex) << "a mangled message of " << m.size() << " bytes";
        }
    EXPECT_GT(heard, 100);
}

}  // namespace
