#include "tests/alsa/AlsaHarness.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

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
    if (in_ == nullptr) return;
    // The sequencer writes into the device's buffer as it delivers and drops what does not
    // fit: room for the largest block a test sends.
    snd_rawmidi_params_t* params;
    snd_rawmidi_params_alloca(&params);
    if (snd_rawmidi_params_current(in_, params) == 0 &&
        snd_rawmidi_params_set_buffer_size(in_, params, 1 << 20) == 0)
        snd_rawmidi_params(in_, params);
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
