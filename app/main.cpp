// Start-up: the application object, the window style, the MIDI device services, the main
// window from its stored layout, and the message loop until the window is closed.
//
// Command line: every option of ours (--list, --monitor, --send, --help, --version...) is
// answered by the command-line unit without a window or a display (cli/CommandLine.h); Qt's own
// single-dash options are left to Qt. Windows has only --help and --version.
//
// Developer switch (where the Linux services are built): the program runs on stand-in devices
// instead of the real ones when StandInDevices::Wanted() says so.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/AppLook.h"
#include "app/RunningWindow.h"
#include "platform/MidiServices.h"

#ifdef TRAQUETA_STAND_IN_DEVICES
#include "app/StandInDevices.h"
#endif

#ifndef _WIN32
#include "cli/CommandLine.h"
#include "cli/StandardDescriptors.h"
#endif

#ifdef _WIN32
#include "platform/backends/winmm/WinmmMidiServices.h"
#elif defined(TRAQUETA_HAVE_LINUX_MIDI)
#include "platform/backends/linux/LinuxMidiServices.h"
#endif

using traqueta::ApplyWindowStyle;
using traqueta::RunningWindow;

namespace {

std::unique_ptr<MidiServices> RealServices() {
#ifdef _WIN32
    return std::make_unique<traqueta::WinmmMidiServices>();
#elif defined(TRAQUETA_HAVE_LINUX_MIDI)
    return std::make_unique<traqueta::LinuxMidiServices>();
#else
    return nullptr;
#endif
}

#ifdef _WIN32
constexpr const char* kHelp =
    "Usage: traqueta [--help] [--version]\n"
    "\n"
    "Watch and play MIDI: lists the MIDI input and output devices, shows every message that\n"
    "arrives on the chosen input as one line, forwards input to the chosen output while LINK\n"
    "is ticked, and plays notes from its on-screen keyboard. The lists follow devices as they\n"
    "come and go; messages that could not be kept are counted beside the input pane.\n"
    "\n"
    "  -h, --help     print this text and exit\n"
    "  -v, --version  print the version and exit\n";

// The exit code when the command line asks only for text, otherwise nothing.
std::optional<int> AnswerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            std::printf("traqueta %s\n", TRAQUETA_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}
#else
std::optional<int> AnswerCommandLine(int argc, char** argv) {
    return traqueta::cli::Main(argc, argv, TRAQUETA_VERSION, &RealServices);
}
#endif

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    traqueta::cli::OpenStandardDescriptors();  // before any library opens a file
#endif
    if (std::optional<int> done = AnswerCommandLine(argc, argv)) return *done;
    QApplication app(argc, argv);
    // Only the main window exists, so it owns the task-bar entry on every platform.
    ApplyWindowStyle(app);

#ifdef TRAQUETA_STAND_IN_DEVICES
    std::unique_ptr<traqueta::StandInDevices> devDevices;
    if (traqueta::StandInDevices::Wanted())
        devDevices = std::make_unique<traqueta::StandInDevices>();
    std::unique_ptr<MidiServices> services = devDevices ? nullptr : RealServices();
    MidiServices* current = devDevices ? &devDevices->Services() : services.get();
#else
    std::unique_ptr<MidiServices> services = RealServices();
    MidiServices* current = services.get();
#endif
    if (!current) {
        QMessageBox::critical(nullptr, QStringLiteral("traqueta"),
                              QStringLiteral("This build has no MIDI device services."));
        return 1;
    }
    ScopedMidiServices use(*current);

    std::unique_ptr<RunningWindow> window;
    try {
        window = std::make_unique<RunningWindow>();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("traqueta"), QString::fromUtf8(error.what()));
        return 1;
    }
    TForm2& Form2 = window->Form();

    CentreOnScreen(Form2);
    Form2.show();
    Form2.activateWindow();  // without a window manager nobody else would
    const int result = app.exec();
    window.reset();
    return result;
}
