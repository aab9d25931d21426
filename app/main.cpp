// Start-up: the application object, the window style, the MIDI device services, the main
// window from its stored layout, and the message loop until the window is closed.
//
// Command line: every option of ours (--list, --monitor, --send, --help, --version...) is
// answered by the command-line unit without a window or a display (cli/CommandLine.h); Qt's own
// single-dash options are left to Qt. On Windows it prints on the console it was started from.
//
// Developer switch: the program runs on stand-in devices instead of the real ones when
// stand_in::Wanted() says so: the window where the Linux services are built
// (StandInDevices), the command line everywhere (cli/StandInServices).
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/AppLook.h"
#include "app/RunningWindow.h"
#include "platform/MidiServices.h"

#ifdef TRAQUETA_STAND_IN_DEVICES
#include "app/StandInDevices.h"
#endif

#include "cli/CommandLine.h"
#include "cli/StandInServices.h"
#include "platform/backends/fake/StandInSong.h"
#ifndef _WIN32
#include "cli/StandardDescriptors.h"
#endif

#ifdef _WIN32
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/WideText.h"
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

std::unique_ptr<MidiServices> CommandLineServices() {
    if (traqueta::stand_in::Wanted()) return traqueta::cli::MakeStandInServices();
    return RealServices();
}

#ifdef _WIN32
// argv is in the system's ANSI code page, which cannot hold every device name; the command
// line's units read names as UTF-8, so they get the arguments from the system's UTF-16 copy.
std::optional<int> AnswerCommandLine(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::nullopt;
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(wide[i], std::wcslen(wide[i])));
    LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return traqueta::cli::Main(count, argv.data(), TRAQUETA_VERSION, &CommandLineServices);
}
#else
std::optional<int> AnswerCommandLine(int argc, char** argv) {
    return traqueta::cli::Main(argc, argv, TRAQUETA_VERSION, &CommandLineServices);
}
#endif

#if !defined(_WIN32) && !defined(__APPLE__)
// Nowhere to show the window: Qt would abort (status 134) on the display it cannot reach, so
// it is said plainly, with the way to what runs without one. A platform named by the user (the
// environment or -platform) is left to Qt.
bool NoDisplay(int argc, char** argv) {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) return false;
    return true;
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
#if !defined(_WIN32) && !defined(__APPLE__)
    if (NoDisplay(argc, argv)) {
        std::fputs(
            "traqueta: no display to show the window on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set); the options of `traqueta --help` need none\n",
            stderr);
        return 1;
    }
#endif
    QApplication app(argc, argv);
    // Only the main window exists, so it owns the task-bar entry on every platform.
    ApplyWindowStyle(app);

#ifdef TRAQUETA_STAND_IN_DEVICES
    std::unique_ptr<traqueta::StandInDevices> devDevices;
    if (traqueta::stand_in::Wanted()) devDevices = std::make_unique<traqueta::StandInDevices>();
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
