#include "app/FrameClock.h"

#include "app/MessagePump.h"
#include "app/MonitorPane.h"
#include "app/VelocityMeter.h"

#include <utility>

namespace traqueta {

namespace {

constexpr std::chrono::milliseconds kLeeway{2};

}  // namespace

FrameClock::FrameClock(MessagePump& pump, Screen screen, QObject* parent)
    : FrameClock(pump, std::move(screen), Pace{}, parent) {}

FrameClock::FrameClock(MessagePump& pump, Screen screen, Pace pace, QObject* parent)
    : QObject(parent), pump_(pump), screen_(std::move(screen)), pace_(pace), frame_(pace.frame) {
    step_.setSingleShot(true);
    step_.setTimerType(Qt::PreciseTimer);
    connect(&step_, &QTimer::timeout, this, &FrameClock::Step);
    connect(&pump_, &MessagePump::Emptied, this, &FrameClock::PumpEmptied);
    for (MonitorPane* pane : {screen_.input, screen_.output})
        if (pane) connect(pane, &MonitorPane::LinesWaiting, this, &FrameClock::Request);
}

void FrameClock::Request() {
    if (step_.isActive()) return;
    const auto since =
        std::chrono::milliseconds(sinceStep_.isValid() ? sinceStep_.elapsed() : frame_.count());
    const auto wait = frame_ - since;
    step_.start(wait <= kLeeway ? std::chrono::milliseconds(0) : wait);
}

void FrameClock::Step() {
    step_.stop();
    pump_.TakeWaiting();  // what came during the frame is shown with the rest
    const int input = screen_.input ? screen_.input->Flush() : 0;
    const int output = screen_.output ? screen_.output->Flush() : 0;
    if (screen_.meter) screen_.meter->ShowLatest();
    const bool losses = screen_.showLosses && screen_.showLosses();
    // Taking the notices asked for a step: this one is it.
    step_.stop();
    if (input == 0 && output == 0 && !losses) {
        frame_ = pace_.frame;
        return;  // quiet: the next notice wakes the loop at once, and is shown at once
    }
    frame_ = screen_.input && input >= screen_.input->RowsVisible() ? pace_.flood : pace_.frame;
    sinceStep_.start();
    step_.start(frame_);
    if (!prompt_) pump_.Nap();
}

void FrameClock::PumpEmptied() {
    // Awake between steps, the pump took notices: until the step that shows them, it naps.
    if (step_.isActive() && !prompt_) pump_.Nap();
}

void FrameClock::SetPrompt(bool prompt) {
    prompt_ = prompt;
    if (prompt) pump_.EndNap();
}

}  // namespace traqueta
