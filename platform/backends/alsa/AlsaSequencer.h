// The ALSA sequencer spoken to directly (libasound), without a library in between: the ports
// other programs and devices offer, listed and found again by name, and sequencer clients of
// our own to connect to them (AlsaPorts). Nothing here prints: libasound's own printing is
// switched off by whoever owns the process's MIDI systems (LinuxMidiSystems).
//
// A port is named "<client name>:<port name> <client>:<port>", as people know it from the
// sequencer's tools; the numbers tell apart two ports of the same name. The device record
// holds 31 characters: ShortName cuts a longer name in the middle, so that its start and the
// end with the numbers stay.
#pragma once

#include <alsa/asoundlib.h>

#include <optional>
#include <string>
#include <vector>

namespace traqueta {

struct AlsaPort {
    std::string name;  // whole, as above
    snd_seq_addr_t address;
};

// Capabilities a port must have to be listed in one direction.
constexpr unsigned kAlsaReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kAlsaWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// The ports of other clients with `caps` (MIDI ports only: not the system's timer and
// announcements), in client then port order. Clients named `ownName` are ours and left out.
std::vector<AlsaPort> ListAlsaPorts(snd_seq_t* seq, unsigned caps, const std::string& ownName);
// The port of that whole name, if it is there now.
std::optional<snd_seq_addr_t> FindAlsaPort(snd_seq_t* seq, unsigned caps,
                                           const std::string& ownName, const std::string& name);

// `name` cut to at most `units` UTF-16 units (the record's size less its terminating zero):
// a longer one keeps its start and its end, with "…" between.
std::string ShortName(const std::string& name, std::size_t units = 31);

// A sequencer client of our own for listing, opened on first use. Main thread only.
class AlsaSequencer {
public:
    explicit AlsaSequencer(std::string clientName) : clientName_(std::move(clientName)) {}
    ~AlsaSequencer();
    AlsaSequencer(const AlsaSequencer&) = delete;
    AlsaSequencer& operator=(const AlsaSequencer&) = delete;

    // False where there is no sequencer (no /dev/snd/seq); tried again on the next call.
    bool Up();
    std::vector<AlsaPort> Sources();       // ports we can read from
    std::vector<AlsaPort> Destinations();  // ports we can write to

private:
    std::string clientName_;
    snd_seq_t* seq_ = nullptr;
};

}  // namespace traqueta
