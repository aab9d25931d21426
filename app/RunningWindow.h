// The main window as the program runs it: the message pump that brings the drivers' notices
// into Qt's loop, the window, and the frame clock that shows what they brought, wired to the
// window's panes, meter, loss counts and "LINK". Made in that order and destroyed in reverse:
// the pump outlives the window, whose components close their devices.
#pragma once

#include <memory>

#include "app/FrameClock.h"
#include "app/MessagePump.h"
#include "app/Unit2.h"

namespace traqueta {

class RunningWindow {
public:
    // Throws what the window's constructor throws. The pump's errors go to the window's box.
    RunningWindow();
    ~RunningWindow();
    RunningWindow(const RunningWindow&) = delete;
    RunningWindow& operator=(const RunningWindow&) = delete;

    TForm2& Form() { return *form_; }
    FrameClock& Clock() { return *clock_; }

private:
    MessagePump pump_;
    std::unique_ptr<TForm2> form_;
    std::unique_ptr<FrameClock> clock_;
};

}  // namespace traqueta
