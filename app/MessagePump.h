// Brings the notices that driver threads post to the components' hidden windows into Qt's
// event loop, without a Qt event per MIDI message.
//
// The posting thread wakes the loop only when the notice queue goes from empty to not empty,
// with one write to an eventfd (a pipe where there is none) that a QSocketNotifier watches.
// The GUI thread then dispatches queued notices in slices of a few milliseconds, re-arming
// itself with a zero timer while some remain, so painting and user input still get their turn;
// a pass that leaves the queue empty says so (Emptied).
// Whoever paces the screen (FrameClock) may then let the pump nap (Nap) until it takes the
// waiting notices itself (TakeWaiting): a stream of messages is then taken once a frame, just
// before its lines are shown, instead of once per driver period (every wake-up costs a write,
// a poll and a pass of the loop). While napping, a backlog (kBacklogWake notices) still wakes
// the loop, so a driver's ring never waits a whole frame at a high rate, and so does a notice
// whose poster hurries it (HurryMessages): one that holds a driver's system-exclusive buffer,
// which the driver needs back long before a frame ends when small blocks arrive in bulk.
// On Windows the hidden windows are real windows whose messages Qt's loop dispatches itself;
// what their methods raise there reaches the error sink through the method-error hook.
#pragma once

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

    // One pump per process, made on the GUI thread before any device is opened and destroyed
    // after every device is closed.
    explicit MessagePump(QObject* parent = nullptr);
    ~MessagePump() override;
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;

    // Receives the text of an error that a hidden window's method raised.
    void SetErrorSink(std::function<void(const QString&)> sink) { sink_ = std::move(sink); }
    // Until TakeWaiting or EndNap, a notice wakes the loop only as a backlog or hurried.
    void Nap();
    bool Napping() const { return napping_.load(std::memory_order_relaxed); }
    // Ends a nap and takes what waits, if anything does.
    void EndNap();
    // Ends a nap and takes the notices that wait now (one slice; the rest follow in the loop's
    // next turns).
    void TakeWaiting();

signals:
    // A pass of the loop took notices and left the queue empty.
    void Emptied();

private:
    static void WakeUp(void* context, bool hurry);  // posting thread: no lock, no allocation
#ifdef _WIN32
    static void MethodError(const std::exception_ptr& error, void* context);
#endif
    void Drain();
    bool Pass();         // one slice of notices; true when some remain
    void StopNapping();  // the nap's end as a post sees it; the caller then looks for notices

    std::function<void(const QString&)> sink_;
    int readFd_ = -1;
    int writeFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer drainAgain_;
    std::atomic<bool> napping_{false};           // read on the posting thread
    std::atomic<std::uint32_t> napHandover_{0};  // orders a post against the end of a nap
};

}  // namespace traqueta
