// A pass-through JACK client for wiring an output back to an input: what reaches "<name>:in"
// goes out of "<name>:out" `delay` frames later (0: in the same period); Inject sends one Note On
// of its own. Messages of up to 3 bytes; what does not fit its queue is dropped.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace traqueta::test {

class JackThru {
public:
    explicit JackThru(const std::string& name, jack_nframes_t delay = 0);
    ~JackThru();
    JackThru(const JackThru&) = delete;
    JackThru& operator=(const JackThru&) = delete;

    bool Ok() const { return client_ != nullptr; }
    // Both its ports are connected to something (another client wired itself to them).
    bool Wired() const;
    void Inject() { inject_.store(true); }
    std::uint64_t Passed() const { return passed_.load(); }

private:
    static int Process(jack_nframes_t frames, void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::atomic<bool> inject_{false};
    std::atomic<std::uint64_t> passed_{0};
    // On the process thread only.
    struct Pending {
        jack_nframes_t due;
        std::uint8_t size;
        std::array<jack_midi_data_t, 3> bytes;
    };
    jack_nframes_t delay_;
    std::array<Pending, 8192> pending_{};
    std::size_t first_ = 0, count_ = 0;
};

}  // namespace traqueta::test
