#include "platform/backends/shared/MidiPorts.h"

#include <thread>

namespace traqueta {

void MidiInputPort::Start() {
    if (started_.load()) return;
    AwaitConnection();
    start_ = Clock::now();
    started_.store(true);
}

void MidiInputPort::Stop() {
    started_.store(false);
    // The reader only copies events into headers or hands them on: a few microseconds.
    while (busy_.load() != 0) std::this_thread::yield();
}

DWORD MidiInputPort::Elapsed() const {
    if (start_ == Clock::time_point{}) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    return static_cast<DWORD>(ms.count());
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
