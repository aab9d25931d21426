// The main window on fake devices, as the program runs it: the devices installed, the pump
// bringing the driver's notices into Qt's loop and the frame clock showing them (RunningWindow),
// the form created and (optionally) activated.
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/RunningWindow.h"
#include "platform/ShortMessage.h"
#include "platform/backends/fake/FakeMidiServices.h"

namespace traqueta {

// Short for the tables of the window tests.
inline DWORD Pack(std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0) {
    return traqueta::PackShortMessage(status, data1, data2);
}

// The error boxes on screen.
inline std::vector<QMessageBox*> OpenErrorBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

// The texts of a list's entries, in order.
inline QStringList Entries(const QListWidget* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
}

// The logged calls of the given functions, in order, as "name(arg)".
inline std::vector<std::string> Named(const traqueta::FakeMidiServices& fake,
                                      std::initializer_list<const char*> names) {
    std::vector<std::string> picked;
    for (const auto& call : fake.Calls())
        for (const char* name : names)
            if (call.name == name)
                picked.push_back(call.name + "(" + std::to_string(call.arg) + ")");
    return picked;
}

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The unit's variables start at zero when the program loads; each test is a new run.
        ChannelIndex = NoteVelocity = TransposeOffset = 0;
    }

    void TearDown() override {
        form = nullptr;
        window.reset();  // closes the devices and the boxes the form owns
        use.reset();
    }

    // Installs `inputs` and `outputs` fake devices named as given and creates the window.
    void Create(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
        for (const auto& name : inputs) fake.AddInput({.name = name});
        for (const auto& name : outputs) fake.AddOutput({.name = name});
        use.emplace(fake);
        window = std::make_unique<RunningWindow>();
        form = &window->Form();
    }

    void ShowAndActivate() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    // One input and one output, activated: device 0 of each is open.
    void Start(std::vector<std::string> outputs = {"Out A"}) {
        Create({"In A"}, outputs);
        ShowAndActivate();
    }

    // Mouse presses and releases as the window system delivers them, so Qt's grab of the mouse
    // and the widget under the pointer decide who gets them. `at` is in `widget`'s coordinates.
    void Press(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(form->windowHandle(), button, {}, widget->mapTo(form, at));
    }
    void Release(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(form->windowHandle(), button, {}, widget->mapTo(form, at));
    }

    // Waits until the input pane holds `count` lines.
    bool WaitForInputLines(int count) {
        return QTest::qWaitFor([&] { return form->Monitor_IN->LineCount() >= count; }, 5000);
    }
    // Waits until the input pane has put `count` lines on screen; the meter moves with them.
    bool WaitForInputShown(int count) {
        return QTest::qWaitFor([&] { return form->Monitor_IN->ShownLineCount() >= count; }, 5000);
    }

    traqueta::FakeMidiServices fake;
    std::optional<ScopedMidiServices> use;
    std::unique_ptr<RunningWindow> window;
    TForm2* form = nullptr;  // the window's
};

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

}  // namespace traqueta
