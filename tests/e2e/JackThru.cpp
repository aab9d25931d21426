/*
 * Forwards MIDI through a ring of pending events on JACK's process thread. Each cycle queues what
 * arrived, stamped with the frame it is due, then writes from the front whatever falls due in this
 * period. Other threads reach the callback only through the inject flag and the passed counter.
 */
#include "tests/e2e/JackThru.h"

#include <jack/midiport.h>

#include <algorithm>

namespace traqueta::test {

JackThru::JackThru(const std::string& name, jack_nframes_t delay) : delay_(delay) {
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &JackThru::Process, this);
    if (!in_ || !out_ || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackThru::~JackThru() {
    if (client_) jack_client_close(client_);
}

bool JackThru::Wired() const {
    return client_ && jack_port_connected(in_) > 0 && jack_port_connected(out_) > 0;
}

int JackThru::Process(jack_nframes_t frames, void* self) {
    auto& t = *static_cast<JackThru*>(self);
    void* in = jack_port_get_buffer(t.in_, frames);
    void* out = jack_port_get_buffer(t.out_, frames);
    // JACK wants the output buffer cleared every cycle before anything is written to it.
    jack_midi_clear_buffer(out);
    const jack_nframes_t now = jack_last_frame_time(t.client_);
    const std::uint32_t n = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t event;
        // Longer events would overrun the three-byte array in Pending.
        if (jack_midi_event_get(&event, in, i) != 0 || event.size > 3) continue;
        if (t.count_ == t.pending_.size()) continue;  // full: dropped
        Pending& p = t.pending_[(t.first_ + t.count_++) % t.pending_.size()];
        p.due = now + event.time + t.delay_;
        p.size = static_cast<std::uint8_t>(event.size);
        std::copy(event.buffer, event.buffer + event.size, p.bytes.begin());
    }
    // Frame counts wrap: what is due is less than a period ahead, by unsigned difference.
    while (t.count_ > 0) {
        const Pending& p = t.pending_[t.first_];
        const jack_nframes_t ahead = p.due - now;
        // The delay is constant, so the first event not yet due ends the search. With 128 frames,
        // 200 ahead waits; 5 late wraps to 2^32 - 5 and goes out at offset 0.
        if (ahead >= frames && ahead < (1u << 31)) break;
        const jack_nframes_t at = ahead < frames ? ahead : 0;
        if (jack_midi_event_write(out, at, p.bytes.data(), p.size) == 0)
            t.passed_.fetch_add(1, std::memory_order_relaxed);
        t.first_ = (t.first_ + 1) % t.pending_.size();
        --t.count_;
    }
    if (t.inject_.exchange(false)) {
        const jack_midi_data_t note[3] = {0x90, 0x3C, 0x64};
        // Events must be written in frame order, so the note takes the last frame, behind
        // everything forwarded.
        jack_midi_event_write(out, frames - 1, note, 3);
    }
    return 0;
}

}  // namespace traqueta::test
