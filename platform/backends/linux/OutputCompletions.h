// Hands sent system-exclusive blocks back (MOM_DONE) from a thread of its own, as the
// platform's drivers do: the caller of midiOutLongMsg never gets its callback before the call
// has returned. A block's bytes are copied before midiOutLongMsg returns (into the JACK port's
// ring, the sequencer, or the join of a message in pieces), but a block is done only once the
// system has taken all of it from us: a JACK port's process thread writes it into the
// periods' buffers later, and a server that stops meanwhile never takes it (its block then
// stays in flight until a reset or close takes it back).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MmSystem.h"
#include "platform/backends/shared/MidiPorts.h"

namespace traqueta {

class OutputCompletions {
public:
    struct Block {
        const void* session;  // whose block: Withdraw takes them back by this key
        MidiCallbackProc callback;
        DWORD_PTR handle;
        DWORD_PTR instance;
        PMidiHdr header;
        // Done once the port has handed over `ticket` messages (MidiOutputPort::HandedOver);
        // no port: at once.
        const MidiOutputPort* port = nullptr;
        std::uint64_t ticket = 0;
    };

    OutputCompletions() = default;
    // Blocks not handed back yet are dropped, without a callback.
    ~OutputCompletions();
    OutputCompletions(const OutputCompletions&) = delete;
    OutputCompletions& operator=(const OutputCompletions&) = delete;

    void Post(const Block& block);
    // Takes back the session's blocks not handed back yet, in order, after waiting for one
    // that is being handed back right now; from then on the thread leaves the session alone.
    // The caller hands them back itself (a reset or close does, before it returns).
    std::vector<Block> Withdraw(const void* session);

    // Marks the header done and calls the callback with MOM_DONE, on the calling thread.
    static void Complete(const Block& block);

private:
    void Run();

    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    std::deque<Block> queue_;
    const void* delivering_ = nullptr;  // the session whose block is being handed back
    bool stopping_ = false;
    std::thread thread_;  // started with the first block
};

}  // namespace traqueta
