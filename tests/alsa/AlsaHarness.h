// What the ALSA tests stand on, inside the virtual machine of scripts/alsa-vm: a virmidi raw
// device as the far end of a MIDI cable (bytes written there leave the sequencer port
// "VirMIDI 0-N" as events; events sent to that port come out there as bytes), and device
// numbers found by the port they name.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MidiServices.h"

namespace traqueta::test {

using Bytes = std::vector<std::uint8_t>;

// True where a sequencer with the virmidi ports is there (inside the virtual machine).
bool VirmidiThere();

// The raw device hw:0,<n>: writes bytes as a cable's far end would and collects every byte
// that comes out of it on a thread of its own.
class VirmidiCable {
public:
    explicit VirmidiCable(int device);
    ~VirmidiCable();
    VirmidiCable(const VirmidiCable&) = delete;
    VirmidiCable& operator=(const VirmidiCable&) = delete;

    bool Ok() const { return in_ != nullptr && out_ != nullptr; }
    // Writes every byte (waiting while the device's buffer is full); false on an error.
    bool Write(const Bytes& bytes);
    // Everything that came out so far, taken away (or only copied).
    Bytes Take(bool away = true);
    // Bytes that came out so far, without taking them.
    std::size_t Received();

    // The name part every device listed for this cable's sequencer port carries.
    static std::string PortMark(int device) { return "MIDI 0-" + std::to_string(device); }

private:
    void Read();

    snd_rawmidi_t* in_ = nullptr;
    snd_rawmidi_t* out_ = nullptr;
    std::mutex mu_;
    Bytes got_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// A sequencer client of the test's own, "<name>", as a program with a MIDI output and input
// would be: its ports "out" (readable) and "in" (writable) are created and deleted at will; it
// sends to whoever is subscribed to "out" and collects what reaches "in".
class SequencerPeer {
public:
    explicit SequencerPeer(const std::string& name);
    ~SequencerPeer();
    SequencerPeer(const SequencerPeer&) = delete;
    SequencerPeer& operator=(const SequencerPeer&) = delete;

    bool Ok() const { return seq_ != nullptr && decoder_ != nullptr; }
    bool CreatePorts();  // false when the sequencer refused them
    void DeletePorts();
    // The ports' names as the device services list them ("<name>:out <client>:<port>").
    std::string OutName() const { return Name("out", out_); }
    std::string InName() const { return Name("in", in_); }
    // One short message, or a run of `count` Note Ons (note = index % 128) sent as fast as the
    // sequencer takes them; the number the sequencer accepted.
    bool Send(const Bytes& message);
    int SendNotes(int count);
    // The bytes of every short message that reached "in" so far, taken away.
    Bytes Received();

private:
    std::string Name(const char* port, int number) const;

    std::string name_;
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    int out_ = -1;
    int in_ = -1;
};

// Bytes with running status written out: the sequencer's raw side sends channel messages
// with running status, so what comes out of a cable is compared in this form.
Bytes WithoutRunningStatus(const Bytes& bytes);

// The number of the first input (output) whose name contains `mark`, after a fresh count; -1.
int InputWith(MidiServices& services, const std::string& mark);
int OutputWith(MidiServices& services, const std::string& mark);

}  // namespace traqueta::test
