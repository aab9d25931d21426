/*
 * Joins form, pump and frame clock: the clock gets the form's monitors, meter and loss display,
 * and the form's signals drive it.
 */
#include "app/RunningWindow.h"

#include <QCheckBox>

namespace traqueta {

RunningWindow::RunningWindow() : form_(std::make_unique<TForm2>()) {
    TForm2& form = *form_;
    pump_.SetErrorSink([&form](const QString& text) { form.Errors().Report(text); });
    clock_ = std::make_unique<FrameClock>(
        pump_, FrameClock::Screen{.input = form.Monitor_IN,
                                  .output = form.Monitor_OUT,
                                  .meter = &form.Meter(),
                                  .showLosses = [&form] { return form.ShowNewLosses(); }});
    QObject::connect(&form, &TForm2::LossesCounted, clock_.get(), &FrameClock::Request);
    // Forwarded input cannot wait for a frame.
    clock_->SetPrompt(form.CHK_LINK->isChecked());
    // toggled fires only on a change, so the call above covers the starting state.
    QObject::connect(form.CHK_LINK, &QCheckBox::toggled, clock_.get(), &FrameClock::SetPrompt);
}

RunningWindow::~RunningWindow() {
    // The clock goes first, as it was given pointers into the form; the sink captures the form by
    // reference, so it is emptied before the form goes.
    clock_.reset();
    pump_.SetErrorSink({});
    form_.reset();
}

}  // namespace traqueta
