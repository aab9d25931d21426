// The ALSA tests run inside the virtual machine of scripts/alsa-vm; elsewhere (no sequencer,
// no virmidi) the program says so and CTest counts it as skipped (exit 77), not passed.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/alsa/AlsaHarness.h"

int main(int argc, char** argv) {
    if (!traqueta::test::VirmidiThere()) {
        std::puts("no ALSA sequencer with virmidi ports here: run these through scripts/test-alsa");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
