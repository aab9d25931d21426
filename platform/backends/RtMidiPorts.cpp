#include "platform/backends/RtMidiPorts.h"

#include <RtMidi.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// RtMidi's JACK output copies each message, after a 4-byte length, into a ring of 16,384
// bytes that can hold 16,383; a longer message is dropped without a word.
constexpr std::size_t kJackRingWritable = 16384 - 1;
constexpr std::size_t kJackMaxMessage = kJackRingWritable - sizeof(int);

// Our pulse comes from another client than the one that empties RtMidi's ring, and the two
// run in either order within a cycle; in a synchronous graph every client has run once more
// after our write when our pulse has moved on by three, a late client may lag further. So
// the account is cleared only after three cycles, and only half the ring is spent between
// clearings: an account that runs a cycle ahead of the real ring still never makes RtMidi's
// sendMessage wait.
constexpr std::uint64_t kCyclesToDrain = 3;
constexpr std::size_t kJackBudget = kJackRingWritable / 2;

// What other programs see of us: "<client>:in" and "<client>:out".
const std::string kInputPortName = "in";
const std::string kOutputPortName = "out";

// RtMidi hands each port to its thread through plain fields, ordered only by the JACK server's
// (or ALSA's) own synchronisation, which neither the C++ memory model nor ThreadSanitizer can
// see. Every new port is published here (release) and each delivery starts by reading it
// (acquire), so the port's construction visibly happens before its callback runs.
std::atomic<std::uint64_t> gPortsPublished{0};

}  // namespace

// ---- input

RtMidiInputPort::RtMidiInputPort(std::unique_ptr<RtMidiIn> midi, RtMidiApi api, unsigned generation,
                                 std::shared_ptr<const RtMidiJackPulse> pulse)
    : api_(api), generation_(generation), pulse_(std::move(pulse)), midi_(std::move(midi)) {
    // The callback is set once for the object's life: RtMidi's own switch between callback
    // and queue is not safe to flip while its thread runs.
    midi_->ignoreTypes(false, false, false);
    gPortsPublished.fetch_add(1, std::memory_order_release);
    midi_->setCallback(&RtMidiInputPort::OnMessage, this);
}

RtMidiInputPort::~RtMidiInputPort() {
    Stop();
    midi_.reset();
}

bool RtMidiInputPort::Connect(const std::string& sourceName, const Binding& binding) {
    Disconnect();
    const int number = RtMidiSystems::FindPort(*midi_, sourceName);
    if (number < 0) return false;
    midi_->openPort(static_cast<unsigned>(number), kInputPortName);
    if (!midi_->isPortOpen()) return false;
    if (pulse_) connectCycle_ = pulse_->cycles.load();
    binding_ = binding;
    return true;
}

void RtMidiInputPort::Disconnect() {
    Stop();
    if (midi_->isPortOpen()) midi_->closePort();
}

void RtMidiInputPort::Start() {
    if (started_.load()) return;
    if (pulse_)
        AwaitJackCycle(*pulse_, connectCycle_ + kCyclesToSwitchGraph,
                       std::chrono::milliseconds(50));
    start_ = Clock::now();
    started_.store(true);
}

void RtMidiInputPort::Stop() {
    started_.store(false);
    // The callback only copies a message into headers or hands it on: a few microseconds.
    while (busy_.load() != 0) std::this_thread::yield();
}

DWORD RtMidiInputPort::Elapsed() const {
    if (start_ == Clock::time_point{}) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    return static_cast<DWORD>(ms.count());
}

// RtMidi's thread. RtMidi hands over each message whole: it joins the pieces of a
// system-exclusive message itself.
void RtMidiInputPort::OnMessage(double, std::vector<unsigned char>* message, void* self) {
    gPortsPublished.load(std::memory_order_acquire);
    auto* port = static_cast<RtMidiInputPort*>(self);
    port->busy_.fetch_add(1);
    if (port->started_.load() && message != nullptr && !message->empty())
        port->Deliver(message->data(), message->size());
    port->busy_.fetch_sub(1);
}

void RtMidiInputPort::Deliver(const unsigned char* bytes, std::size_t size) {
    const DWORD stamp = Elapsed();
    if (bytes[0] == 0xF0) {
        FillHeaders(bytes, size, MIM_LONGDATA, stamp);
    } else if (size > 3) {
        // Not a message MIDI knows: hand the bytes on as a damaged block rather than lose them.
        FillHeaders(bytes, size, MIM_LONGERROR, stamp);
    } else {
        DWORD packed = bytes[0];
        if (size > 1) packed |= DWORD{bytes[1]} << 8;
        if (size > 2) packed |= DWORD{bytes[2]} << 16;
        binding_.Notify(MIM_DATA, packed, stamp);
    }
}

// Each header takes what fits and goes back at once; the rest continues in the next header.
// With no header queued the rest of the block is lost, as with the platform's drivers.
void RtMidiInputPort::FillHeaders(const unsigned char* bytes, std::size_t size, UINT message,
                                  DWORD stamp) {
    std::size_t offset = 0;
    while (offset < size) {
        PMidiHdr header = headers_.Pop();
        if (header == nullptr) return;
        const std::size_t n = std::min<std::size_t>(size - offset, header->dwBufferLength);
        std::memcpy(header->lpData, bytes + offset, n);
        header->dwBytesRecorded = static_cast<DWORD>(n);
        header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        offset += n;
        binding_.Notify(message, reinterpret_cast<DWORD_PTR>(header), stamp);
    }
}

// ---- output

RtMidiOutputPort::RtMidiOutputPort(std::unique_ptr<RtMidiOut> midi, RtMidiApi api,
                                   unsigned generation,
                                   std::shared_ptr<const RtMidiJackPulse> pulse)
    : api_(api), generation_(generation), pulse_(std::move(pulse)), midi_(std::move(midi)) {}

RtMidiOutputPort::~RtMidiOutputPort() = default;

bool RtMidiOutputPort::Connect(const std::string& destinationName) {
    Disconnect();
    const int number = RtMidiSystems::FindPort(*midi_, destinationName);
    if (number < 0) return false;
    midi_->openPort(static_cast<unsigned>(number), kOutputPortName);
    ringCycle_ = connectCycle_ = pulse_ ? pulse_->cycles.load() : 0;
    ringUsed_ = 0;
    stalled_ = false;
    connectionLive_ = false;
    wrote_ = false;
    return midi_->isPortOpen();
}

void RtMidiOutputPort::Disconnect() {
    if (midi_->isPortOpen()) midi_->closePort();
}

std::size_t RtMidiOutputPort::MaxMessageSize(RtMidiApi api) {
    return api == RtMidiApi::kJack ? kJackMaxMessage : std::numeric_limits<std::size_t>::max();
}

bool RtMidiOutputPort::HasRoom(std::size_t bytes) {
    const std::uint64_t cycles = pulse_->cycles.load();
    if (cycles >= ringCycle_ + kCyclesToDrain) {
        ringCycle_ = cycles;
        ringUsed_ = 0;
        stalled_ = false;
    }
    if (bytes <= kJackBudget) return ringUsed_ + bytes <= kJackBudget;
    // A block larger than the budget goes only into a ring known to be empty.
    return !wrote_ || cycles >= lastWriteCycle_ + kCyclesToDrain;
}

bool RtMidiOutputPort::WaitForRoom(std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kRoomWait;
    while (!HasRoom(bytes)) {
        if (stalled_ || pulse_->gone.load()) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            stalled_ = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

RtMidiOutputPort::SendResult RtMidiOutputPort::Send(const unsigned char* bytes, std::size_t size) {
    if (size > MaxMessageSize(api_)) return SendResult::kTooLong;
    if (api_ == RtMidiApi::kJack) {
        const std::size_t bytesInRing = size + sizeof(int);
        if (!pulse_) return SendResult::kBusy;
        // Sent earlier, a message could leave in a cycle that still follows the old graph.
        if (!connectionLive_) {
            AwaitJackCycle(*pulse_, connectCycle_ + kCyclesToSwitchGraph,
                           std::chrono::milliseconds(50));
            connectionLive_ = true;
        }
        if (!WaitForRoom(bytesInRing)) return SendResult::kBusy;
        ringUsed_ += bytesInRing;
        lastWriteCycle_ = pulse_->cycles.load();
        wrote_ = true;
    }
    midi_->sendMessage(bytes, size);
    return SendResult::kSent;
}
