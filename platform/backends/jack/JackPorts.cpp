#include "platform/backends/jack/JackPorts.h"

#include <jack/midiport.h>

#include <algorithm>
#include <thread>

namespace traqueta {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the graph that carries a new connection: a few periods, more on a busy server.
constexpr std::chrono::milliseconds kConnectionWait{250};
// A message of the last user still in the ring when it lets go has this long to leave.
constexpr std::chrono::milliseconds kDrainWait{200};

}  // namespace

// ---- input

JackInputPort::JackInputPort(JackMidiClient& client, std::string shortName)
    : client_(client), slot_{std::move(shortName), JackPortIsInput, {}} {}

JackInputPort::~JackInputPort() { Stop(); }

MMRESULT JackInputPort::Connect(const std::string& source, const InputBinding& binding) {
    Stop();
    if (MMRESULT r = client_.Connect(slot_, source)) return r;
    source_ = source;
    awaitConnection_ = true;
    Bind(binding);
    return MMSYSERR_NOERROR;
}

void JackInputPort::Disconnect() {
    Stop();
    if (source_.empty()) return;
    client_.Disconnect(slot_, source_);
    source_.clear();
}

void JackInputPort::AwaitConnection() {
    if (!awaitConnection_) return;
    awaitConnection_ = false;
    client_.AwaitConnection(slot_, source_, kConnectionWait);
}

void JackInputPort::ClockStarted() { frames_.Start(client_.FrameNow()); }

void JackInputPort::Read(jack_nframes_t frames, const JackCycle& cycle) {
    jack_port_t* port = slot_.port.load(std::memory_order_acquire);
    if (port == nullptr || !Enter()) return;
    // Every period while started, so the count never takes a step the frame clock's wrap
    // would make ambiguous.
    const std::int64_t periodStart = frames_.Advance(cycle.firstFrame);
    void* buffer = jack_port_get_buffer(port, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        // Its own frame on the server's clock, the time every JACK client shares; a block's
        // stamp is that of its first event.
        const std::int64_t frame = periodStart + event.time;
        const std::int64_t us = cycle.sampleRate == 0 ? 0 : frame * 1'000'000 / cycle.sampleRate;
        Receive(event.buffer, event.size, StampAt(std::chrono::microseconds(us)));
    }
    Leave();
}

// ---- output

JackOutputPort::JackOutputPort(JackMidiClient& client, std::string shortName)
    : client_(client), slot_{std::move(shortName), JackPortIsOutput, {}} {}

JackOutputPort::~JackOutputPort() = default;

MMRESULT JackOutputPort::Connect(const std::string& destination) {
    if (MMRESULT r = client_.Connect(slot_, destination)) return r;
    destination_ = destination;
    connectionLive_ = false;
    stalled_ = false;
    return MMSYSERR_NOERROR;
}

void JackOutputPort::Disconnect() {
    if (destination_.empty()) return;
    // What was sent goes out before the connection is let go: the process thread takes the
    // ring's messages in its next cycle, and they reach the peer in that very cycle.
    const auto deadline = Clock::now() + kDrainWait;
    while (!ring_.Drained() && !client_.Gone() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (!ring_.Drained()) discard_.store(true);
    client_.Disconnect(slot_, destination_);
    destination_.clear();
}

void JackOutputPort::AwaitConnection() {
    if (connectionLive_) return;
    // Sent earlier, a message could leave in a cycle that still follows the old graph.
    client_.AwaitConnection(slot_, destination_, kConnectionWait);
    connectionLive_ = true;
}

std::size_t JackOutputPort::MaxMessageSize() {
    AwaitConnection();
    const std::size_t event = client_.MaxEventSize();
    // Before the first cycle the size is not known yet; 4,096 bytes fit any server's buffer.
    return std::min(event != 0 ? event : std::size_t{4096}, ring_.MaxRecord());
}

bool JackOutputPort::WaitForRoom(std::size_t size) {
    if (ring_.HasRoom(size)) {
        stalled_ = false;
        return true;
    }
    // While the server stays stuck, a second wait would only freeze the caller again.
    const JackPulse& pulse = client_.Pulse();
    if (stalled_ && pulse.cycles.load() == stallCycle_) return false;
    const auto deadline = Clock::now() + kRoomWait;
    while (!ring_.HasRoom(size)) {
        if (client_.Gone()) return false;
        if (Clock::now() > deadline) {
            stalled_ = true;
            stallCycle_ = pulse.cycles.load();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stalled_ = false;
    return true;
}

MidiOutputPort::SendResult JackOutputPort::Send(const std::uint8_t* bytes, std::size_t size) {
    if (client_.Gone()) return SendResult::kGone;
    if (size > MaxMessageSize()) return SendResult::kTooLong;
    if (!WaitForRoom(size)) return client_.Gone() ? SendResult::kGone : SendResult::kBusy;
    // WaitForRoom saw the room and only this thread fills the ring, so this cannot refuse.
    if (!ring_.Push(bytes, static_cast<std::uint32_t>(size))) return SendResult::kBusy;
    queued_.fetch_add(1, std::memory_order_release);
    return SendResult::kSent;
}

void JackOutputPort::Write(jack_nframes_t frames) {
    jack_port_t* port = slot_.port.load(std::memory_order_acquire);
    if (port == nullptr) return;
    // Every cycle, used or not: JACK keeps an output buffer's events until the client clears
    // them, and would send them again.
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    client_.NoteMaxEvent(jack_midi_max_event_size(buffer));
    if (discard_.load(std::memory_order_acquire)) {
        // Whoever waited for these was told already (a close took its blocks back); nothing
        // is queued after a discard is asked for, so every message queued is accounted for.
        ring_.Discard();
        written_.store(queued_.load(std::memory_order_acquire), std::memory_order_release);
        discard_.store(false, std::memory_order_release);
        return;
    }
    std::uint64_t written = 0;
    while (auto size = ring_.PeekSize()) {
        // Whole events only: one that no longer fits this period waits for the next.
        jack_midi_data_t* room = jack_midi_event_reserve(buffer, 0, *size);
        if (room == nullptr) break;
        ring_.Pop(room);
        ++written;
    }
    if (written != 0) written_.fetch_add(written, std::memory_order_release);
}

}  // namespace traqueta
