// Start-up: the application object, the window style, the MIDI device services, the main
// window from its stored layout, and the message loop until the window is closed.
//
// Developer switch: with TRAQUETA_DEV_FAKE_DEVICES=1 in the environment the program runs on
// scripted stand-in devices (two inputs that play a little, three outputs) instead of the
// real ones.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <memory>

#include "app/AppLook.h"
#include "app/DevDevices.h"
#include "app/MessagePump.h"
#include "app/Unit2.h"
#include "platform/MidiServices.h"

#ifdef _WIN32
#include "platform/backends/WinmmMidiServices.h"
#elif defined(TRAQUETA_HAVE_RTMIDI)
#include "platform/backends/RtMidiServices.h"
#endif

namespace {

std::unique_ptr<MidiServices> RealServices() {
#ifdef _WIN32
    return std::make_unique<WinmmMidiServices>();
#elif defined(TRAQUETA_HAVE_RTMIDI)
    return std::make_unique<RtMidiServices>();
#else
    return nullptr;
#endif
}

void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Only the main window exists, so it owns the task-bar entry on every platform.
    ApplyWindowStyle(app);

    std::unique_ptr<DevDevices> devDevices;
    std::unique_ptr<MidiServices> services;
    if (qEnvironmentVariableIntValue("TRAQUETA_DEV_FAKE_DEVICES") == 1) {
        devDevices = std::make_unique<DevDevices>();
    } else {
        services = RealServices();
    }
    MidiServices* current = devDevices ? &devDevices->Services() : services.get();
    if (!current) {
        QMessageBox::critical(nullptr, QStringLiteral("traqueta"),
                              QStringLiteral("This build has no MIDI device services."));
        return 1;
    }
    ScopedMidiServices use(*current);

    MessagePump pump;  // outlives the window, whose components close their devices
    std::unique_ptr<TForm2> Form2;
    try {
        Form2 = std::make_unique<TForm2>();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, QStringLiteral("traqueta"), QString::fromUtf8(error.what()));
        return 1;
    }
    pump.SetErrorSink([&Form2](const QString& text) {
        if (Form2) Form2->Errors().Report(text);
    });
    if (devDevices) devDevices->Play();

    CentreOnScreen(*Form2);
    Form2->show();
    Form2->activateWindow();  // without a window manager nobody else would
    const int result = app.exec();
    if (devDevices) devDevices->Stop();
    Form2.reset();
    return result;
}
