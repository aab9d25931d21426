// Brings the notices that driver threads post to the components' hidden windows into Qt's
// event loop, without a Qt event per MIDI message.
//
// The posting thread wakes the loop only when the notice queue goes from empty to not empty,
// with one write to an eventfd (a pipe where there is none) that a QSocketNotifier watches.
// The GUI thread then dispatches queued notices in slices of a few milliseconds, re-arming
// itself with a zero timer while some remain, so painting and user input still get their turn.
// Once the queue is empty the pump naps until a frame (SetFrame: as long as the monitor holds
// lines before it shows them) has passed since that pass began: a stream of messages is then
// taken once a frame, just before its lines are shown (TakeWaiting), instead of once per driver
// period (every wake-up costs a write, a poll and a pass of the loop). A notice after a quiet
// frame is still taken at once, and a backlog (kBacklogWake notices) ends the nap, so a
// driver's ring never waits a whole frame at a high rate. So does a notice whose poster hurries
// it (HurryMessages): one that holds a driver's system-exclusive buffer, which the driver needs
// back long before a frame ends when small blocks arrive in bulk. While notices must be taken
// at once (SetPrompt: the window forwards its input to an output, where a frame's wait would
// be heard as late notes), the pump does not nap.
// On Windows the hidden windows are real windows whose messages Qt's loop dispatches itself;
// what their methods raise there reaches the error sink through the method-error hook.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

class QSocketNotifier;

namespace traqueta {

class MessagePump : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSlice{8};
    // The frame until SetFrame says otherwise: a display's, 60 a second.
    static constexpr std::chrono::milliseconds kFrame{16};

    // One pump per process, made on the GUI thread before any device is opened and destroyed
    // after every device is closed.
    explicit MessagePump(QObject* parent = nullptr);
    ~MessagePump() override;
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;

    // Receives the text of an error that a hidden window's method raised.
    void SetErrorSink(std::function<void(const QString&)> sink) { sink_ = std::move(sink); }
    // Prompt: every notice is taken as soon as it is posted, never held until a frame ends.
    void SetPrompt(bool prompt);
    bool Prompt() const { return prompt_; }
    // How long a stream is held between passes: as long as the monitor holds lines before it
    // shows them, kFrame unless set.
    void SetFrame(std::chrono::milliseconds frame) { frame_ = frame; }
    std::chrono::milliseconds Frame() const { return frame_; }
    // Takes the notices that wait now, napping or not; a nap starts again from now. Called
    // as the monitor shows lines, so that the pump's passes keep in step with it.
    void TakeWaiting();

private:
    static void WakeUp(void* context, bool hurry);  // posting thread: no lock, no allocation
#ifdef _WIN32
    static void MethodError(const std::exception_ptr& error, void* context);
#endif
    void Drain();
    void EndNap();
    void StopNapping();  // the nap's end as a post sees it; the caller then looks for notices

    std::function<void(const QString&)> sink_;
    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer drainAgain_;
    QTimer nap_;
    QElapsedTimer sinceDrain_;
    bool prompt_ = false;
    std::chrono::milliseconds frame_ = kFrame;
    std::atomic<bool> napping_{false};           // read on the posting thread
    std::atomic<std::uint32_t> napHandover_{0};  // orders a post against the end of a nap
};

}  // namespace traqueta
