// The MIDI systems of Linux, both spoken to directly: the ALSA sequencer (AlsaSequencer,
// AlsaPorts) and a JACK server (JackMidiSystem): the ports other programs offer, and ports of
// ours to connect to them, kept for reuse from one open device to the next.
//
// A system that is not there (no /dev/snd, no JACK server) offers no port and prints nothing:
// libasound and libjack write to stderr on their own, so their printing is switched off for the
// process. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backends/alsa/AlsaSequencer.h"
#include "platform/backends/jack/JackMidiSystem.h"
#include "platform/backends/shared/PortSystems.h"

namespace traqueta {

class LinuxMidiSystems final : public PortSystems {
public:
    // `clientName` names every client we make (JACK may add "-01", "-02" ...): it is how our
    // own ports are told from the others. Given as "<base>-<process id>", it also tells the
    // ports of other running copies of the program ("<base>-<another id>").
    explicit LinuxMidiSystems(std::string clientName);
    ~LinuxMidiSystems() override;

    const std::string& ClientName() const override { return clientName_; }

    // Ports we can read from (ALSA ports that can be read, JACK output ports), ALSA first, our
    // own and those of other copies of the program left out: two copies that opened each
    // other's ports would, with both forwarding, send one message round for ever. Never waits
    // on a JACK server (see JackMidiSystem).
    std::vector<SystemPortRef> Sources() override;
    // Ports we can write to (ALSA ports that can be written, JACK input ports).
    std::vector<SystemPortRef> Destinations() override;

    // A port of ours on `api` that no open device uses, or nullptr when the system is not
    // there (or every one of our JACK ports is in use).
    std::shared_ptr<MidiInputPort> TakeInput(PortSystem api) override;
    std::shared_ptr<MidiOutputPort> TakeOutput(PortSystem api) override;
    // From a device that closed, disconnected. Kept for the next device: a new sequencer
    // client or JACK port costs milliseconds, a reconnection much less.
    void GiveBack(std::shared_ptr<MidiInputPort> port) override;
    void GiveBack(std::shared_ptr<MidiOutputPort> port) override;

    // A JACK server is there but does not answer (JackMidiSystem::NotAnswering).
    const char* Silent() const override {
        return jack_.NotAnswering() ? "the JACK server" : nullptr;
    }

    // True for a port of one of our own clients or of another copy's.
    bool IsProgramPort(std::string_view name) const;

private:
    void ListAlsa(std::vector<AlsaPort> ports, std::vector<SystemPortRef>& into);
    void ListJack(std::vector<SystemPortRef>& ports, unsigned long flags);

    std::string clientName_;
    AlsaSequencer alsa_;  // listing
    // ALSA ports kept for reuse; more would only hold sequencer clients open.
    std::vector<std::shared_ptr<MidiInputPort>> idleAlsaInputs_;
    std::vector<std::shared_ptr<MidiOutputPort>> idleAlsaOutputs_;
    JackMidiSystem jack_;
};

}  // namespace traqueta
