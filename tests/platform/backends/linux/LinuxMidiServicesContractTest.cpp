// The device contract (tests/support/MidiServicesConformance.h) on the Linux services over a
// MIDI system in memory: no server, no sequencer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/backends/fake/FakePortSystems.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/support/MidiServicesConformance.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

// Rig for the shared typed suites. Both device numbers are 0 because the constructor adds exactly
// one source and one destination.
class FakeSystemsRig {
public:
    static constexpr bool kOwnErrorTexts = true;
    static constexpr int kRounds = 20;
    static const char* OwnErrorText(MMRESULT code) { return LinuxMidiServices::ErrorText(code); }
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}

    FakeSystemsRig() {
        fake_.AddSource("rig:out");
        fake_.AddDestination("rig:in");
    }
    ~FakeSystemsRig() {
        // The flood thread uses fake_, which services_ owns, so it must end before the members go.
        // Destroying a std::thread that is still joinable would also end the program.
        quit_.store(true);
        if (flood_.joinable()) flood_.join();
    }

    MidiServices& Services() { return services_; }
    UINT Input() { return 0; }
    UINT Output() { return 0; }
    void Send(std::vector<std::uint8_t> message) { fake_.Play("rig:out", std::move(message)); }
    // Notes with a block now and then, never more than a few hundred events ahead.
    void StartFlood() {
        if (flood_.joinable()) return;
        flood_ = std::thread([this] {
            // Each 256 passes play 256 notes and one block, then wait at i = 255, 511 and so on,
            // so at most 257 events are sent between two waits.
            for (unsigned i = 0; !quit_.load(); ++i) {
                fake_.Play("rig:out", {0x90, 0x3C, 0x40});
                if (i % 256 == 0) fake_.Play("rig:out", SysexBlock(70));
                if (i % 256 == 255) fake_.WaitIdle();
            }
        });
    }

private:
    // The order of these members matters: fake_ is bound while owned_ still holds the object, then
    // services_ takes it over. Moving the unique_ptr does not move the object, so fake_ stays
    // valid.
    std::unique_ptr<FakePortSystems> owned_ = std::make_unique<FakePortSystems>();
    FakePortSystems& fake_ = *owned_;
    LinuxMidiServices services_{std::move(owned_)};
    std::atomic<bool> quit_{false};
    std::thread flood_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(FakeSystems, MidiServicesRefusals, ::testing::Types<FakeSystemsRig>);
INSTANTIATE_TYPED_TEST_SUITE_P(FakeSystems, MidiServicesContract, ::testing::Types<FakeSystemsRig>);

}  // namespace
