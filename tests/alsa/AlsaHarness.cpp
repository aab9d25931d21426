#include "tests/alsa/AlsaHarness.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/backends/shared/MidiMessages.h"
#include "tests/e2e/E2EFixture.h"

namespace traqueta::test {

bool VirmidiThere() {
    return access("/dev/snd/seq", F_OK) == 0 && access("/dev/snd/midiC0D0", F_OK) == 0;
}

VirmidiCable::VirmidiCable(int device) {
    const std::string name = "hw:0," + std::to_string(device);
    // Two opens, so that writes wait for room while reads are polled (one open shares one
    // file and its blocking mode).
    if (snd_rawmidi_open(&in_, nullptr, name.c_str(), SND_RAWMIDI_NONBLOCK) < 0) in_ = nullptr;
    if (snd_rawmidi_open(nullptr, &out_, name.c_str(), 0) < 0) out_ = nullptr;
    if (in_ == nullptr || out_ == nullptr) return;
    // The sequencer writes into the device's buffer as it delivers and drops what does not
    // fit: room for the largest block a test sends. Written bytes wait in a buffer of their
    // own until virmidi hands them on: room there too, so that a write never laps it (in
    // the machine, with the 4,096 bytes it has by default, a long write now and then came
    // out with a few hundred bytes of the lap before).
    for (snd_rawmidi_t* device : {in_, out_}) {
        snd_rawmidi_params_t* params;
        snd_rawmidi_params_alloca(&params);
        if (snd_rawmidi_params_current(device, params) == 0 &&
            snd_rawmidi_params_set_buffer_size(device, params, 1 << 20) == 0)
            snd_rawmidi_params(device, params);
    }
    // virmidi passes events on to the device only once it has been read from.
    std::uint8_t none[1];
    static_cast<void>(snd_rawmidi_read(in_, none, 0));
    reader_ = std::thread([this] { Read(); });
}

VirmidiCable::~VirmidiCable() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (in_ != nullptr) snd_rawmidi_close(in_);
    if (out_ != nullptr) snd_rawmidi_close(out_);
}

bool VirmidiCable::Write(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = snd_rawmidi_write(out_, bytes.data() + at, bytes.size() - at);
        if (n < 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return snd_rawmidi_drain(out_) >= 0;
}

void VirmidiCable::Read() {
    std::vector<pollfd> fds(static_cast<std::size_t>(snd_rawmidi_poll_descriptors_count(in_)));
    snd_rawmidi_poll_descriptors(in_, fds.data(), static_cast<unsigned>(fds.size()));
    std::uint8_t buffer[4096];
    while (!stop_.load()) {
        poll(fds.data(), fds.size(), 20);
        for (;;) {
            const ssize_t n = snd_rawmidi_read(in_, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard lock(mu_);
            got_.insert(got_.end(), buffer, buffer + n);
        }
    }
}

Bytes VirmidiCable::Take(bool away) {
    std::lock_guard lock(mu_);
    if (!away) return got_;
    Bytes taken;
    taken.swap(got_);
    return taken;
}

std::size_t VirmidiCable::Received() {
    std::lock_guard lock(mu_);
    return got_.size();
}

SequencerPeer::SequencerPeer(const std::string& name) : name_(name) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    if (snd_midi_event_new(16, &encoder_) < 0) encoder_ = nullptr;
    if (snd_midi_event_new(16, &decoder_) < 0) decoder_ = nullptr;
    if (decoder_ != nullptr) snd_midi_event_no_status(decoder_, 1);
}

SequencerPeer::~SequencerPeer() {
    if (encoder_ != nullptr) snd_midi_event_free(encoder_);
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
}

bool SequencerPeer::CreatePorts() {
    if (seq_ == nullptr) return false;
    if (out_ < 0)
        out_ = snd_seq_create_simple_port(seq_, "out",
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    if (in_ < 0)
        in_ = snd_seq_create_simple_port(seq_, "in",
                                         SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    return out_ >= 0 && in_ >= 0;
}

void SequencerPeer::DeletePorts() {
    for (int* port : {&out_, &in_}) {
        if (*port >= 0) snd_seq_delete_simple_port(seq_, *port);
        *port = -1;
    }
}

std::string SequencerPeer::Name(const char* port, int number) const {
    return name_ + ":" + port + " " + std::to_string(snd_seq_client_id(seq_)) + ":" +
           std::to_string(number);
}

Bytes SequencerPeer::Received() {
    Bytes bytes;
    while (snd_seq_event_input_pending(seq_, 1) > 0) {
        snd_seq_event_t* event = nullptr;
        if (snd_seq_event_input(seq_, &event) < 0 || event == nullptr) break;
        if (event->dest.port != in_) continue;
        std::uint8_t message[16];
        const long n = snd_midi_event_decode(decoder_, message, sizeof message, event);
        if (n > 0) bytes.insert(bytes.end(), message, message + n);
    }
    return bytes;
}

bool SequencerPeer::Send(const Bytes& message) {
    if (out_ < 0 || encoder_ == nullptr) return false;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_midi_event_reset_encode(encoder_);
    if (snd_midi_event_encode(encoder_, message.data(), static_cast<long>(message.size()),
                              &event) != static_cast<long>(message.size()) ||
        event.type == SND_SEQ_EVENT_NONE)
        return false;
    snd_seq_ev_set_source(&event, out_);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    return snd_seq_event_output_direct(seq_, &event) >= 0;
}

int SequencerPeer::SendNotes(int count) {
    int sent = 0;
    for (int i = 0; i < count; ++i)
        sent += Send({0x90, static_cast<std::uint8_t>(i % 128), 0x40}) ? 1 : 0;
    return sent;
}

Bytes WithoutRunningStatus(const Bytes& bytes) {
    Bytes out;
    std::uint8_t running = 0;
    unsigned left = 0;  // data bytes still due to the message in progress
    for (const std::uint8_t b : bytes) {
        if (b >= 0xF8) {
            out.push_back(b);
            continue;
        }
        if (b >= 0x80) {
            running = midi_messages::IsChannelStatus(b) ? b : 0;
            left = running ? midi_messages::ShortMessageLength(b) - 1 : 0;
        } else if (left == 0 && running != 0) {
            out.push_back(running);
            left = midi_messages::ShortMessageLength(running) - 1;
        }
        if (b < 0x80 && left > 0) --left;
        out.push_back(b);
    }
    return out;
}

int InputWith(MidiServices& services, const std::string& mark) {
    const UINT n = services.midiInGetNumDevs();
    for (UINT i = 0; i < n; ++i)
        if (InputName(services, i).find(mark) != std::string::npos) return static_cast<int>(i);
    return -1;
}

int OutputWith(MidiServices& services, const std::string& mark) {
    const UINT n = services.midiOutGetNumDevs();
    for (UINT i = 0; i < n; ++i)
        if (OutputName(services, i).find(mark) != std::string::npos) return static_cast<int>(i);
    return -1;
}

}  // namespace traqueta::test
