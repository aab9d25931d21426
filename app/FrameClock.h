// The screen's pace: once a frame, one step takes the notices that wait in the message pump,
// puts the panes' new lines on screen, moves the velocity meter and shows the losses.
//
// Something to show (a pane's first waiting line, a loss) asks for a step (Request): in the
// loop's next turn after a quiet frame, otherwise when the frame since the last step has
// passed, less a leeway of 2 ms that saves the loop a wake-up of its own for a step all but
// due. A step that showed lines starts the next frame at once, and until it ends the pump naps:
// a stream of messages then costs one wake-up of the loop a frame, the step's, which takes the
// notices and shows their lines in the same pass. A step that found nothing new lets the pump
// wake at once again, so a message after a quiet spell is shown without waiting for a frame.
// A flood whose step replaced every row of the input pane is shown at a slower pace
// (kFloodFrame): no picture could be read before the next replaced it, and painting a whole
// view every frame would cost more than everything else the program does per message.
// While the window forwards its input to an output (Prompt), the pump never naps: a frame's
// wait would be heard as late notes. The screen keeps its pace.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

#include "monitor/MonitorSession.h"

namespace traqueta {

class MessagePump;
class MonitorPane;
class VelocityMeter;

class FrameClock : public QObject {
    Q_OBJECT

public:
    // A display's frame, 60 a second, and the slower pace of a flood: a screen's monitor pace.
    static constexpr std::chrono::milliseconds kFrame = kScreenPace.nap;
    static constexpr std::chrono::milliseconds kFloodFrame = kScreenPace.longest;

    struct Pace {
        std::chrono::milliseconds frame = kFrame;
        std::chrono::milliseconds flood = kFloodFrame;
    };
    // What a step shows. The input pane's flushes set the pace; the output pane is optional.
    struct Screen {
        MonitorPane* input = nullptr;
        MonitorPane* output = nullptr;
        VelocityMeter* meter = nullptr;
        std::function<bool()> showLosses;  // shows the loss counts; false if they had not changed
    };

    // The clock follows `pump` (which outlives it) and asks for steps as `screen`'s panes
    // collect lines.
    FrameClock(MessagePump& pump, Screen screen, QObject* parent = nullptr);
    FrameClock(MessagePump& pump, Screen screen, Pace pace, QObject* parent = nullptr);

    // Something waits to be shown: a step comes as soon as the pace allows.
    void Request();
    // Takes the waiting notices and shows everything that waits, now.
    void Step();
    // Prompt: the pump takes every notice as soon as it is posted, never holding it for a frame.
    void SetPrompt(bool prompt);
    bool Prompt() const { return prompt_; }
    // The frame at present: the flood's after a step that replaced every row of the input pane.
    std::chrono::milliseconds Frame() const { return frame_; }

private:
    void PumpEmptied();

    MessagePump& pump_;
    Screen screen_;
    Pace pace_;
    std::chrono::milliseconds frame_;
    QTimer step_;
    QElapsedTimer sinceStep_;
    bool prompt_ = false;
};

}  // namespace traqueta
