// What an input port reads from the wire, turned into driver messages by the MIDI rules, so
// that a sender's mistakes never make the input deaf, never make up a byte and never lose one
// without a word. The ports (JACK, ALSA) hand over each event as they read it; this decides
// what it is:
//
// - A complete, well-formed short message (a status byte followed by exactly the data bytes
//   that status calls for) is MIM_DATA. An event may hold several of them (some senders pack
//   messages into one event): each is a message of its own.
// - A system-exclusive block (F0 ... F7) fills the queued headers in order; a full header goes
//   back at once (MIM_LONGDATA), the last one at F7. Events of data bytes continue a block: a
//   sender may cut one block into several events.
// - Any status byte other than real time ends a pending block: what came of it goes back as a
//   damaged block (MIM_LONGERROR, the header holding exactly those bytes) and the status byte
//   starts a message of its own. Real-time bytes (F8-FF) inside a block are delivered as
//   messages of their own where they stand.
// - Real-time bytes outside a block are messages of their own too, wherever they stand.
// - Only the bytes that form no message (data bytes with no status, a message cut short, data
//   bytes past a complete message, an F7 with no block open) go back as a damaged block, one
//   for each run of them between two messages, holding exactly those bytes. No status byte is
//   ever assumed: a JACK event carries no running status.
// - With no header queued, the bytes of a block or of a damaged event are dropped and counted:
//   one kMimDataLost notice per dropped run (the dropped rest of one block, or one damaged
//   event) when the run ends. Once a block has lost bytes its rest is dropped too, so a header
//   never holds a block with a hole in it.
//
// The state is at most one header held back (the block in progress) and a few counters:
// nothing grows, nothing is allocated, nothing locks. One thread at a time: the driver's thread
// while input runs, the main thread (TakeLeftover) once the port has stopped delivering.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/MidiServices.h"
#include "platform/backends/shared/InputHeaderQueue.h"

namespace traqueta {

// Whom an input port calls: the driver callback of the device opened on it.
struct InputBinding {
    HMIDIIN handle = nullptr;
    MidiCallbackProc callback = nullptr;
    DWORD_PTR instance = 0;
    void Notify(UINT message, DWORD_PTR param1, DWORD_PTR param2) const {
        if (callback != nullptr)
            callback(reinterpret_cast<HMIDI>(handle), message, instance, param1, param2);
    }
};

class MidiWireInput {
public:
    explicit MidiWireInput(InputHeaderQueue& headers) : headers_(headers) {}
    MidiWireInput(const MidiWireInput&) = delete;
    MidiWireInput& operator=(const MidiWireInput&) = delete;

    void Bind(const InputBinding& target) { target_ = target; }

    // One event as the port read it; `stamp` is its time stamp. An event of no bytes is nothing.
    void Event(const std::uint8_t* bytes, std::size_t size, DWORD stamp);

    // What a block in progress leaves when input stops: the header that holds its start (to go
    // back damaged) and the bytes dropped but not reported yet.
    struct Leftover {
        PMidiHdr partial = nullptr;  // marked done, dwBytesRecorded set
        DWORD dropped = 0;
    };
    // Ends whatever is in progress and starts afresh; the caller delivers the leftover.
    Leftover TakeLeftover();
    // Delivers a leftover as the driver would: the damaged header, then the loss.
    static void Deliver(const Leftover& leftover, const InputBinding& target, DWORD stamp);

    // True while a header is held back for a block in progress.
    bool HoldsHeader() const { return header_ != nullptr; }

private:
    // Bytes of the block in progress from `at` on; returns where the block's bytes end (past
    // its F7, or at the status byte that cut it) or `size`.
    std::size_t BlockBytes(const std::uint8_t* bytes, std::size_t size, std::size_t at,
                           DWORD stamp);
    // The bytes of an event from `at` up to its next F0 (or its end): short messages, and
    // damaged blocks for the runs of bytes between them that form no message. Returns where
    // it stopped.
    std::size_t Messages(const std::uint8_t* bytes, std::size_t size, std::size_t at, DWORD stamp);
    void StartBlock(DWORD stamp);
    // Ends the block or damaged run in progress: the held header goes back (`message`, with
    // the run's own time stamp), a loss is reported (at `stamp`).
    void EndRun(UINT message, DWORD stamp);
    // Copies bytes into headers; a header that fills goes back at once as `fullMessage_`.
    void Append(const std::uint8_t* bytes, std::size_t size);
    void GiveBack(PMidiHdr header, UINT message, DWORD stamp);

    InputHeaderQueue& headers_;
    InputBinding target_;
    bool inBlock_ = false;
    bool dropping_ = false;            // the run in progress lost bytes: the rest goes too
    UINT fullMessage_ = MIM_LONGDATA;  // how a header that fills goes back
    PMidiHdr header_ = nullptr;        // being filled; popped from the queue, not yet returned
    DWORD filled_ = 0;                 // bytes in header_
    DWORD runStamp_ = 0;               // time stamp of the block or damaged event in progress
    DWORD dropped_ = 0;                // bytes dropped and not reported yet
};

}  // namespace traqueta
