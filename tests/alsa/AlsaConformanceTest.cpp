// The device-services contract (tests/support/MidiServicesConformance.h) on the ALSA sequencer:
// the input reads the virmidi port "VirMIDI 0-0", fed through its raw device hw:0,0 as a MIDI
// cable would be; the output writes to "Midi Through".
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/alsa/AlsaHarness.h"
#include "tests/support/MidiServicesConformance.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

class AlsaRig {
public:
    static constexpr bool kOwnErrorTexts = true;
    static constexpr int kRounds = 20;
    static const char* OwnErrorText(MMRESULT code) { return LinuxMidiServices::ErrorText(code); }
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}

    AlsaRig() { EXPECT_TRUE(cable_.Ok()) << "no virmidi raw device"; }
    ~AlsaRig() {
        flooding_.store(false);
        if (flood_.joinable()) flood_.join();
    }

    MidiServices& Services() { return services_; }
    UINT Input() { return Listed(InputWith(services_, VirmidiCable::PortMark(0))); }
    UINT Output() { return Listed(OutputWith(services_, " 14:0")); }  // Midi Through
    void Send(Bytes message) { EXPECT_TRUE(cable_.Write(message)); }
    void StartFlood() {
        if (flooding_.exchange(true)) return;
        flood_ = std::thread([this] {
            Bytes notes;
            for (int i = 0; i < 100; ++i) notes.insert(notes.end(), {0x90, 0x3C, 0x40});
            while (flooding_.load()) cable_.Write(notes);
        });
    }

private:
    static UINT Listed(int number) {
        EXPECT_GE(number, 0) << "the port is not listed";
        return static_cast<UINT>(number);
    }

    VirmidiCable cable_{0};
    LinuxMidiServices services_;
    std::atomic<bool> flooding_{false};
    std::thread flood_;
};

}  // namespace

namespace traqueta::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Alsa, MidiServicesRefusals, ::testing::Types<AlsaRig>);
INSTANTIATE_TYPED_TEST_SUITE_P(Alsa, MidiServicesContract, ::testing::Types<AlsaRig>);
}  // namespace traqueta::test
