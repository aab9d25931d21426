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

// A sequencer client of the test's own, "<name>", as a program with a MIDI output would be:
// its port "out" (readable, subscribable) is created and deleted at will, and sends events to
// whoever is subscribed to it.
class SequencerPeer {
public:
    explicit SequencerPeer(const std::string& name);
    ~SequencerPeer();
    SequencerPeer(const SequencerPeer&) = delete;
    SequencerPeer& operator=(const SequencerPeer&) = delete;

    bool Ok() const { return seq_ != nullptr; }
    bool CreatePort();  // false when the sequencer refused it
    void DeletePort();
    bool HasPort() const { return port_ >= 0; }
    // The port's name as the device services list it ("<name>:out <client>:<port>").
    std::string PortName() const;
    // One short message, or a run of `count` Note Ons (note = index % 128) sent as fast as the
    // sequencer takes them; the number the sequencer accepted.
    bool Send(const Bytes& message);
    int SendNotes(int count);

private:
    std::string name_;
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int port_ = -1;
};

// Bytes with running status written out: the sequencer's raw side sends channel messages
// with running status, so what comes out of a cable is compared in this form.
Bytes WithoutRunningStatus(const Bytes& bytes);

// The number of the first input (output) whose name contains `mark`, after a fresh count; -1.
int InputWith(MidiServices& services, const std::string& mark);
int OutputWith(MidiServices& services, const std::string& mark);

}  // namespace traqueta::test
