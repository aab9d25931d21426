// What the Linux device services need of the MIDI systems under them: the ports other programs
// offer (list), an end of ours to connect to one (open), and taking that end back (close). The
// ends themselves carry the bytes (MidiInputPort, MidiOutputPort: send, and a port's bytes in).
// LinuxMidiSystems speaks to the ALSA sequencer and JACK; FakePortSystems stands in for them in
// tests and for the developers' stand-in devices, so the services' own rules run without either.
//
// Main thread only, as the services call it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/backends/shared/MidiPorts.h"

namespace traqueta {

struct SystemPortRef {
    PortSystem api;
    std::string name;  // "client:port" for JACK, "client:port c:p" for ALSA (AlsaSequencer)
};

class PortSystems {
public:
    PortSystems() = default;
    PortSystems(const PortSystems&) = delete;
    PortSystems& operator=(const PortSystems&) = delete;
    virtual ~PortSystems() = default;

    // The name our clients carry: how our own ports are told from the others.
    virtual const std::string& ClientName() const = 0;

    // Ports we can read from and ports we can write to, in device order, our own left out.
    virtual std::vector<SystemPortRef> Sources() = 0;
    virtual std::vector<SystemPortRef> Destinations() = 0;

    // An end of ours on `api` that no open device uses, or nullptr when there is none.
    virtual std::shared_ptr<MidiInputPort> TakeInput(PortSystem api) = 0;
    virtual std::shared_ptr<MidiOutputPort> TakeOutput(PortSystem api) = 0;
    // An end a device no longer uses, disconnected; it may be handed out again.
    virtual void GiveBack(std::shared_ptr<MidiInputPort> port) = 0;
    virtual void GiveBack(std::shared_ptr<MidiOutputPort> port) = 0;

    // A system that is there but did not answer, in words for a message ("the JACK server");
    // nullptr when every system answered or is simply not there.
    virtual const char* Silent() const { return nullptr; }
};

}  // namespace traqueta
