/*
 * Walks the sequencer's clients and ports to list the MIDI ports others offer, finds one again by
 * its whole name, and shortens names to a fixed room. Listing and finding share one walk, so both
 * apply the same filters and build names alike; a name from an earlier listing can be compared
 * whole in a later look-up. The class keeps one handle, opened when first needed, and answers
 * empty lists while none can be opened.
 */
#include "platform/backends/alsa/AlsaSequencer.h"

namespace traqueta {

namespace {

constexpr unsigned kMidiTypes =
    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_APPLICATION;

template <typename Fn>  // fn(AlsaPort&&) for each listed port
void ForEachPort(snd_seq_t* seq, unsigned caps, const std::string& ownName, Fn fn) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    // Stack records that last until the function returns, so they are taken once here and not
    // inside the loops.
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The query moves to the next higher number, so -1 makes it begin with the first client; the
    // port walk below starts again the same way for each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        const std::string clientName = snd_seq_client_info_get_name(client);
        if (number == SND_SEQ_CLIENT_SYSTEM || clientName == ownName) continue;
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned portCaps = snd_seq_port_info_get_capability(port);
            // Each bit of `caps` is needed: a port that can be read but not subscribed to is
            // passed over.
            if ((portCaps & caps) != caps || (portCaps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
            if ((snd_seq_port_info_get_type(port) & kMidiTypes) == 0) continue;
            const snd_seq_addr_t address = *snd_seq_port_info_get_addr(port);
            fn(AlsaPort{clientName + ":" + snd_seq_port_info_get_name(port) + " " +
                            std::to_string(address.client) + ":" + std::to_string(address.port),
                        address});
        }
    }
}

// Bytes of the UTF-8 sequence that starts with `lead`.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;  // a stray continuation byte: taken on its own
}

}  // namespace

std::vector<AlsaPort> ListAlsaPorts(snd_seq_t* seq, unsigned caps, const std::string& ownName) {
    std::vector<AlsaPort> ports;
    ForEachPort(seq, caps, ownName, [&](AlsaPort&& p) { ports.push_back(std::move(p)); });
    return ports;
}

std::optional<snd_seq_addr_t> FindAlsaPort(snd_seq_t* seq, unsigned caps,
                                           const std::string& ownName, const std::string& name) {
    std::optional<snd_seq_addr_t> found;
    // The walk cannot be cut short, so it runs to its end and the first match is kept.
    ForEachPort(seq, caps, ownName, [&](AlsaPort&& p) {
        if (!found && p.name == name) found = p.address;
    });
    return found;
}

std::string ShortName(const std::string& name, std::size_t units) {
    // Characters as byte ranges, each counted as the UTF-16 units it takes.
    struct Char {
        std::size_t at, size, units;
    };
    std::vector<Char> chars;
    std::size_t total = 0;
    for (std::size_t at = 0; at < name.size();) {
        // A sequence cut off at the end of the name counts only the bytes that are there.
        const std::size_t size =
            std::min(SequenceLength(static_cast<unsigned char>(name[at])), name.size() - at);
        // Four-byte sequences lie above U+FFFF and take a surrogate pair in UTF-16.
        const std::size_t u = size == 4 ? 2 : 1;
        chars.push_back({at, size, u});
        total += u;
        at += size;
    }
    if (total <= units) return name;
    // The end carries the port's own name and numbers: it gets two thirds of the room.
    const std::size_t room = units - 1;
    // One unit is kept for the ellipsis, so `units` must be at least 1: 31 leaves 30, 10 for the
    // head and 20 for the tail.
    const std::size_t headUnits = room / 3, tailUnits = room - headUnits;
    std::string head, tail;
    for (std::size_t i = 0, u = 0; i < chars.size() && u + chars[i].units <= headUnits; ++i) {
        head.append(name, chars[i].at, chars[i].size);
        u += chars[i].units;
    }
    // Goes backwards and inserts in front, so the tail keeps its order; a pair that does not fit
    // whole ends it one unit short.
    for (std::size_t i = chars.size(), u = 0; i > 0 && u + chars[i - 1].units <= tailUnits; --i) {
        tail.insert(0, name, chars[i - 1].at, chars[i - 1].size);
        u += chars[i - 1].units;
    }
    return head + "\xE2\x80\xA6" + tail;
}

AlsaSequencer::~AlsaSequencer() {
    if (seq_ != nullptr) snd_seq_close(seq_);
}

bool AlsaSequencer::Up() {
    if (seq_ != nullptr) return true;
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return false;
    }
    snd_seq_set_client_name(seq_, clientName_.c_str());
    return true;
}

std::vector<AlsaPort> AlsaSequencer::Sources() {
    return Up() ? ListAlsaPorts(seq_, kAlsaReadable, clientName_) : std::vector<AlsaPort>{};
}

std::vector<AlsaPort> AlsaSequencer::Destinations() {
    return Up() ? ListAlsaPorts(seq_, kAlsaWritable, clientName_) : std::vector<AlsaPort>{};
}

}  // namespace traqueta
