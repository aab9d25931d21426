// The window tests on a real sequencer: one QApplication on Qt's offscreen platform (no display
// needed), inside the virtual machine of scripts/alsa-vm; elsewhere (no sequencer, no virmidi)
// the program says so and CTest counts it as skipped (exit 77), not passed.
#include <gtest/gtest.h>
#include <QApplication>

#include <cstdio>

#include "app/AppLook.h"
#include "tests/alsa/AlsaHarness.h"

// fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
    if (!traqueta::test::VirmidiThere()) {
        std::puts("no ALSA sequencer with virmidi ports here: run these through scripts/test-alsa");
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    traqueta::ApplyWindowStyle(app);
    return RUN_ALL_TESTS();
}
