#include "platform/backends/rtmidi/RtMidiPorts.h"

#include <RtMidi.h>

#include "platform/backends/rtmidi/RtMidiSystems.h"

namespace traqueta {

namespace {

// What other programs see of us: "<client>:in" and "<client>:out".
const std::string kInputPortName = "in";
const std::string kOutputPortName = "out";

// RtMidi hands each port to its thread through plain fields, ordered only by ALSA's own
// synchronisation, which neither the C++ memory model nor ThreadSanitizer can see. Every new
// port is published here (release) and each delivery starts by reading it (acquire), so the
// port's construction visibly happens before its callback runs.
std::atomic<std::uint64_t> gPortsPublished{0};

}  // namespace

// ---- input

RtMidiInputPort::RtMidiInputPort(std::unique_ptr<RtMidiIn> midi) : midi_(std::move(midi)) {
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

MMRESULT RtMidiInputPort::Connect(const std::string& source, const InputBinding& binding) {
    Disconnect();
    const int number = RtMidiSystems::FindPort(*midi_, source);
    if (number < 0) return MMSYSERR_BADDEVICEID;
    midi_->openPort(static_cast<unsigned>(number), kInputPortName);
    if (!midi_->isPortOpen()) return MMSYSERR_BADDEVICEID;
    Bind(binding);
    return MMSYSERR_NOERROR;
}

void RtMidiInputPort::Disconnect() {
    Stop();
    if (midi_->isPortOpen()) midi_->closePort();
}

// RtMidi's ALSA thread.
void RtMidiInputPort::OnMessage(double, std::vector<unsigned char>* message, void* self) {
    gPortsPublished.load(std::memory_order_acquire);
    auto* port = static_cast<RtMidiInputPort*>(self);
    if (!port->Enter()) return;
    if (message != nullptr) port->Receive(message->data(), message->size(), port->Elapsed());
    port->Leave();
}

// ---- output

RtMidiOutputPort::RtMidiOutputPort(std::unique_ptr<RtMidiOut> midi) : midi_(std::move(midi)) {}

RtMidiOutputPort::~RtMidiOutputPort() = default;

MMRESULT RtMidiOutputPort::Connect(const std::string& destination) {
    Disconnect();
    const int number = RtMidiSystems::FindPort(*midi_, destination);
    if (number < 0) return MMSYSERR_BADDEVICEID;
    midi_->openPort(static_cast<unsigned>(number), kOutputPortName);
    return midi_->isPortOpen() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
}

void RtMidiOutputPort::Disconnect() {
    if (midi_->isPortOpen()) midi_->closePort();
}

MidiOutputPort::SendResult RtMidiOutputPort::Send(const std::uint8_t* bytes, std::size_t size) {
    if (size > kMaxMessage) return SendResult::kTooLong;
    midi_->sendMessage(bytes, size);
    return SendResult::kSent;
}

}  // namespace traqueta
