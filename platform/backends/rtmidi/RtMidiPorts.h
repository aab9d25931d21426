// Our ALSA sequencer ends, through RtMidi: one RtMidi object each, reused for one open device
// after another. (JACK is spoken to directly: JackPorts.)
//
// RtMidi's ALSA reader joins the 256-byte chunks the sequencer cuts a system-exclusive message
// into and hands each message over whole; it also glues a cut-off block to the message that
// follows it. Every message goes through the MIDI rules of MidiWireInput all the same, which
// take such a glued message apart again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/backends/shared/MidiPorts.h"

// The library's own classes.
class RtMidiIn;
class RtMidiOut;

namespace traqueta {

class RtMidiInputPort final : public MidiInputPort {
public:
    explicit RtMidiInputPort(std::unique_ptr<RtMidiIn> midi);
    ~RtMidiInputPort() override;

    RtMidiApi Api() const override { return RtMidiApi::kAlsa; }
    bool Lost() const override { return false; }
    MMRESULT Connect(const std::string& source, const InputBinding& binding) override;
    void Disconnect() override;

private:
    static void OnMessage(double deltaTime, std::vector<unsigned char>* message, void* self);

    // Last: destroyed first, so RtMidi's thread is gone before what its callback uses.
    std::unique_ptr<RtMidiIn> midi_;
};

class RtMidiOutputPort final : public MidiOutputPort {
public:
    explicit RtMidiOutputPort(std::unique_ptr<RtMidiOut> midi);
    ~RtMidiOutputPort() override;

    RtMidiApi Api() const override { return RtMidiApi::kAlsa; }
    bool Lost() const override { return false; }
    MMRESULT Connect(const std::string& destination) override;
    void Disconnect() override;
    SendResult Send(const std::uint8_t* bytes, std::size_t size) override;
    // The sequencer carries a message of any length; this bounds how much of one system-
    // exclusive message is joined before it goes out in pieces.
    std::size_t MaxMessageSize() override { return kMaxMessage; }
    static constexpr std::size_t kMaxMessage = 65536;

private:
    std::unique_ptr<RtMidiOut> midi_;
};

}  // namespace traqueta
