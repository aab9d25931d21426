#include "app/MessagePump.h"

#ifndef _WIN32

#include <QSocketNotifier>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

#ifdef __linux__
#include <sys/eventfd.h>
#endif

#include "platform/HiddenWindow.h"

namespace traqueta {

MessagePump::MessagePump(QObject* parent) : QObject(parent) {
#ifdef __linux__
    readFd_ = writeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (readFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
#else
    int fds[2];
    if (pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
#endif
    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MessagePump::Drain);
    drainAgain_.setSingleShot(true);
    drainAgain_.setInterval(0);
    connect(&drainAgain_, &QTimer::timeout, this, &MessagePump::Drain);
    SetMessageWakeUp(&MessagePump::WakeUp, this);
    // Notices posted before the hook was set woke nobody.
    if (PendingMessages() > 0) drainAgain_.start();
}

MessagePump::~MessagePump() {
    SetMessageWakeUp(nullptr, nullptr);
    delete notifier_;
    ::close(readFd_);
    if (writeFd_ != readFd_) ::close(writeFd_);
}

void MessagePump::WakeUp(void* context, bool hurry) {
    auto* pump = static_cast<MessagePump*>(context);
    // Meets EndNap's step on the same counter: whichever comes second sees what the other did
    // before it, so either the nap's end sees this notice pending, or this sees the nap over
    // and wakes the loop. (A read-modify-write on one shared counter instead of two fences:
    // ThreadSanitizer understands it.)
    pump->napHandover_.fetch_add(1, std::memory_order_acq_rel);
    const bool napping = pump->napping_.load(std::memory_order_relaxed);
    if (hurry) {
        // A notice that holds a driver's buffer ends the nap; awake, its post has woken us.
        if (!napping) return;
    } else {
        const bool backlog = PendingMessages() >= kBacklogWake;
        // Awake, the first notice wakes the loop (a backlog finds it woken already); napping,
        // only a backlog does.
        if (napping != backlog) return;
    }
    const std::uint64_t one = 1;
    // A full pipe or counter already means "wake up"; nothing to do on failure.
    [[maybe_unused]] auto written =
        ::write(pump->writeFd_, &one, pump->writeFd_ == pump->readFd_ ? 8 : 1);
}

void MessagePump::Drain() {
    if (Pass())
        drainAgain_.start();
    else
        emit Emptied();
}

bool MessagePump::Pass() {
    napping_.store(false, std::memory_order_relaxed);
    // Clear the wake-up before dispatching: a notice posted after the queue has run dry writes
    // again, so none is stranded.
    // An eventfd is cleared by one read; a pipe may hold several wake-ups.
    std::uint64_t drained[8];
    if (writeFd_ == readFd_) {
        [[maybe_unused]] auto n = ::read(readFd_, drained, sizeof drained[0]);
    } else {
        while (::read(readFd_, drained, sizeof drained) > 0) {
        }
    }
    try {
        return ProcessMessages(kSlice);
    } catch (const std::exception& error) {
        if (sink_) sink_(QString::fromUtf8(error.what()));
    } catch (...) {
        if (sink_) sink_(QStringLiteral("Unknown error"));
    }
    return PendingMessages() > 0;
}

// A notice posted between the pass that emptied the queue and this saw the pump awake and has
// written: it wakes the loop early, which does no harm.
void MessagePump::Nap() { napping_.store(true, std::memory_order_relaxed); }

void MessagePump::TakeWaiting() {
    if (Napping()) StopNapping();
    if (Pass()) drainAgain_.start();
}

void MessagePump::EndNap() {
    if (!Napping()) return;
    StopNapping();
    if (PendingMessages() > 0) Drain();
}

void MessagePump::StopNapping() {
    napping_.store(false, std::memory_order_relaxed);
    // See WakeUp: after this, a notice whose post saw the nap and did not write is pending.
    napHandover_.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace traqueta

#else  // _WIN32

#include "platform/HiddenWindow.h"

namespace traqueta {

// Qt's loop dispatches the hidden windows' messages itself; only errors need a way out.
MessagePump::MessagePump(QObject* parent) : QObject(parent) {
    SetMethodErrorHook(&MessagePump::MethodError, this);
}

MessagePump::~MessagePump() { SetMethodErrorHook(nullptr, nullptr); }

void MessagePump::WakeUp(void*, bool) {}

void MessagePump::Drain() {}

bool MessagePump::Pass() { return false; }

void MessagePump::Nap() {}

void MessagePump::EndNap() {}

void MessagePump::StopNapping() {}

void MessagePump::TakeWaiting() {}

void MessagePump::MethodError(const std::exception_ptr& error, void* context) {
    auto* pump = static_cast<MessagePump*>(context);
    if (!pump->sink_) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        pump->sink_(QString::fromUtf8(e.what()));
    } catch (...) {
        pump->sink_(QStringLiteral("Unknown error"));
    }
}

}  // namespace traqueta

#endif
