// One QApplication for every window test, on Qt's offscreen platform (no display needed).
#include <gtest/gtest.h>
#include <QApplication>

#include "app/AppLook.h"

// fontconfig keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    traqueta::ApplyWindowStyle(app);
    return RUN_ALL_TESTS();
}
