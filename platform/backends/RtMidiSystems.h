// The MIDI systems RtMidi reaches on Linux (the ALSA sequencer and a JACK server): the ports
// other programs offer, and quiet RtMidi objects to open them with.
//
// A system that is not there (no /dev/snd, no JACK server) offers no port and prints nothing.
// RtMidi, libasound and libjack all write to stderr on their own, RtMidi even from its
// constructors, before an error handler can be given to it. So libasound's and libjack's
// printing is switched off for the process, and an RtMidi object is made only after its system
// answered a quiet probe of our own. Main thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RtMidi;
class RtMidiIn;
class RtMidiOut;
struct _jack_client;

enum class RtMidiApi : std::uint8_t { kAlsa, kJack };

// The heartbeat of one JACK server as our own watch client sees it: the process cycles it has
// run, and whether the server went away. Lives as long as anyone holds it.
struct RtMidiJackPulse {
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<bool> gone{false};
};

// A connection made now carries data from the first cycle that starts after it: JACK switches
// to the changed graph at a cycle's start, so data a peer writes in the cycle under way still
// follows the old one. Two more cycles of the pulse mean such a cycle has begun. Waits (by
// polling, at most `limit`) until the pulse reaches `target`; false when the server stalled
// or went away first.
bool AwaitJackCycle(const RtMidiJackPulse& pulse, std::uint64_t target,
                    std::chrono::milliseconds limit);
constexpr std::uint64_t kCyclesToSwitchGraph = 2;

struct RtMidiPortRef {
    RtMidiApi api;
    std::string name;  // as RtMidi names it: "client:port" for JACK, "client:port c:p" for ALSA
};

class RtMidiSystems {
public:
    // `clientName` names every client we make (JACK may add "-01", "-02" ...): it is how our
    // own ports are told from the others.
    explicit RtMidiSystems(std::string clientName);
    ~RtMidiSystems();
    RtMidiSystems(const RtMidiSystems&) = delete;
    RtMidiSystems& operator=(const RtMidiSystems&) = delete;

    const std::string& ClientName() const { return clientName_; }

    // Ports we can read from (ALSA ports that can be read, JACK output ports), ALSA first, in
    // RtMidi's order, our own left out.
    std::vector<RtMidiPortRef> Sources();
    // Ports we can write to (ALSA ports that can be written, JACK input ports).
    std::vector<RtMidiPortRef> Destinations();

    // A new RtMidi object on `api` with its error reports swallowed, or nullptr when the
    // system is not there.
    std::unique_ptr<RtMidiIn> NewIn(RtMidiApi api);
    std::unique_ptr<RtMidiOut> NewOut(RtMidiApi api);

    // Objects belong to the generation of their system current when they were made. A JACK
    // generation ends when its server goes away; objects of an ended generation talk to a dead
    // client, whose output ring is never drained again. Whoever keeps a JACK object also keeps
    // its generation's pulse (JackPulse): no new server is looked for while an object of a dead
    // one is alive (see JackUp).
    unsigned Generation(RtMidiApi api) const;
    bool Lost(RtMidiApi api, unsigned generation) const;

    // The pulse of the current JACK server, or nullptr when there is none.
    std::shared_ptr<const RtMidiJackPulse> JackPulse() const {
        return jackWatch_ ? jackWatch_->pulse : nullptr;
    }

    // True for a port of one of our own clients.
    bool IsOwnPort(std::string_view name) const;

    // The port's number in `midi`'s current numbering, or -1 when it is not there.
    static int FindPort(RtMidi& midi, const std::string& name);

private:
    bool AlsaUp();
    bool JackUp();
    template <typename Midi>
    std::vector<RtMidiPortRef> List(std::unique_ptr<Midi>& alsa, std::unique_ptr<Midi>& jack);

    std::string clientName_;

    // A JACK client of our own with no ports: while it lives the server is there, its
    // shutdown notice tells us the server went away, and its process callback counts cycles.
    struct JackWatch {
        _jack_client* client = nullptr;
        std::shared_ptr<RtMidiJackPulse> pulse = std::make_shared<RtMidiJackPulse>();
    };
    std::unique_ptr<JackWatch> jackWatch_;
    unsigned jackGeneration_ = 0;
    // The pulse of the last server that went away; the ports still holding it hold clients of
    // that server.
    std::weak_ptr<RtMidiJackPulse> deadPulse_;

    // One object per system and direction, kept for listing.
    std::unique_ptr<RtMidiIn> alsaSources_, jackSources_;
    std::unique_ptr<RtMidiOut> alsaDestinations_, jackDestinations_;
};
