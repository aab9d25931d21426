#include "platform/backends/shared/MidiPorts.h"

#include <algorithm>
#include <thread>

namespace traqueta {

void MidiInputPort::Start() {
    if (started_.load()) return;
    AwaitConnection();
    start_ = Clock::now();
    lastStamp_.store(0);
    ClockStarted();
    started_.store(true);
}

void MidiInputPort::Stop() {
    started_.store(false);
    // The reader only copies events into headers or hands them on: a few microseconds.
    while (busy_.load() != 0) std::this_thread::yield();
}

DWORD MidiInputPort::Elapsed() const {
    if (start_ == Clock::time_point{}) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    // A DWORD of milliseconds wraps every 49.7 days, as the platform's stamps do.
    return static_cast<DWORD>(std::max<std::int64_t>(ms.count(), lastStamp_.load()));
}

DWORD MidiInputPort::StampAt(std::chrono::microseconds sinceStart) {
    // Timed before Start (early in the period that Start fell in): at the start.
    const std::int64_t ms =
        std::max<std::int64_t>(std::chrono::floor<std::chrono::milliseconds>(sinceStart).count(),
                               lastStamp_.load(std::memory_order_relaxed));
    lastStamp_.store(ms, std::memory_order_relaxed);
    return static_cast<DWORD>(ms);
}

std::optional<DWORD> MidiInputPort::ElapsedAt(Clock::time_point t) const {
    if (t < start_) return std::nullopt;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - start_);
    return static_cast<DWORD>(ms.count());
}

void MidiInputPort::ReceiveGap(DWORD stamp) {
    MidiWireInput::Deliver(wire_.TakeLeftover(), binding_, stamp);
    binding_.Notify(kMimDataLost, 0, stamp);
}

void MidiInputPort::Bind(const InputBinding& binding) {
    static_cast<void>(wire_.TakeLeftover());  // nothing is left while stopped and reset
    binding_ = binding;
    wire_.Bind(binding);
}

bool MidiInputPort::Enter() {
    busy_.fetch_add(1);
    if (started_.load()) return true;
    busy_.fetch_sub(1);
    return false;
}

}  // namespace traqueta
