// A MIDI system in memory, in place of the ALSA sequencer and JACK under the Linux device
// services (PortSystems): other programs' ports are named in code, come and go, send bytes and
// keep what reaches them. Our ends are MidiInputPort and MidiOutputPort like the real ones, so
// the bytes in go through the same MIDI rules (MidiWireInput), the same header queue and the same
// stop door; only the system under them is made up.
//
// It behaves as the real systems do where the services depend on it:
// - A port's bytes arrive on a thread of the system's own (delivery), in the order played, at
//   every end of ours connected to it; an end stamps them with the time since its start.
// - A port that goes away ends every connection to it. One that comes back under its name is
//   a new port at the end of the list (as a restarted program's is), and our ends follow it as
//   the real ends do: an input end connected to that name connects again when the arrival is
//   announced while it runs, or at its next start; an output end before its next send.
// - Bytes sent while the destination is gone reach no one, and the send says nothing.
// - A system that goes away (a JACK server that stops) leaves its ends lost.
//
// Set-up and inspection from one thread (the services' main thread); Play from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/backends/shared/PortSystems.h"

namespace traqueta {

class FakePortSystems final : public PortSystems {
public:
    explicit FakePortSystems(std::string clientName = "traqueta-fake");
    // Stops the delivery thread; what was played and not delivered yet is dropped.
    ~FakePortSystems() override;

    // ---- other programs' ports, listed in the order added (a port that comes back goes last)
    void AddSource(const std::string& name, PortSystem api = PortSystem::kAlsa);
    void AddDestination(const std::string& name, PortSystem api = PortSystem::kAlsa);
    // The port of that name goes away, or comes back (announced to our ends).
    void Remove(const std::string& name);
    void Restore(const std::string& name);
    // Every end of ours on `api` is lost, and the system offers no port from then on.
    void LoseSystem(PortSystem api);

    // One event from the source (a message, several, or a block or a piece of one), delivered
    // on the delivery thread; dropped when the source is not there now.
    void Play(const std::string& source, std::vector<std::uint8_t> bytes);
    // Returns once everything played so far has been delivered. Not from a callback.
    void WaitIdle();
    // What reached the destination, one entry per event sent.
    std::vector<std::vector<std::uint8_t>> Received(const std::string& destination) const;
    // How many ends of ours were made (ends given back are handed out again).
    int EndsMade() const;

    // ---- PortSystems
    const std::string& ClientName() const override { return clientName_; }
    std::vector<SystemPortRef> Sources() override;
    std::vector<SystemPortRef> Destinations() override;
    std::shared_ptr<MidiInputPort> TakeInput(PortSystem api) override;
    std::shared_ptr<MidiOutputPort> TakeOutput(PortSystem api) override;
    void GiveBack(std::shared_ptr<MidiInputPort> port) override;
    void GiveBack(std::shared_ptr<MidiOutputPort> port) override;

    // Larger messages go out in pieces (as a sequencer's pool bounds one event).
    static constexpr std::size_t kMaxMessage = 16384;

    struct State;

private:
    std::string clientName_;
    // Every end made lives here until the system goes: the services, which own the system,
    // let go of their ends first.
    std::unique_ptr<State> state_;
};

}  // namespace traqueta
