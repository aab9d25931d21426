/*
 * Sorts the bytes of each event into short messages, system-exclusive blocks and damaged runs, and
 * reports them through the bound callback. Event passes control between BlockBytes and Messages,
 * which return the index where reading goes on. Both write long data through Append, which fills
 * queued headers, and close it with EndRun. A block may stay open from one event to the next,
 * while a damaged run ends within its event.
 */
#include "platform/backends/shared/MidiWireInput.h"

#include <algorithm>
#include <cstring>

#include "platform/ShortMessage.h"
#include "platform/backends/shared/MidiMessages.h"

namespace traqueta {

namespace {

constexpr std::uint8_t kSysex = 0xF0;
constexpr std::uint8_t kEndOfSysex = 0xF7;

constexpr bool IsRealTime(std::uint8_t byte) { return byte >= 0xF8; }

// What may follow inside a pending block without ending it.
constexpr bool ContinuesBlock(std::uint8_t byte) {
    return byte < 0x80 || byte == kEndOfSysex || IsRealTime(byte);
}

}  // namespace

void MidiWireInput::Event(const std::uint8_t* bytes, std::size_t size, DWORD stamp) {
    if (size == 0) return;
    if (inBlock_ && !ContinuesBlock(bytes[0])) EndRun(MIM_LONGERROR, stamp);
    std::size_t at = 0;
    // Each pass consumes a byte or clears inBlock_, so the loop ends: a status byte that cuts a
    // block is not consumed, and the next pass reads it as the start of something new.
    while (at < size) {
        if (inBlock_) {
            at = BlockBytes(bytes, size, at, stamp);
        } else if (bytes[at] == kSysex) {
            // Must come before Append: a header that fills goes back with the stamp and message
            // type set here.
            StartBlock(stamp);
            Append(bytes + at, 1);
            at = BlockBytes(bytes, size, at + 1, stamp);
        } else {
            at = Messages(bytes, size, at, stamp);
        }
    }
}

std::size_t MidiWireInput::BlockBytes(const std::uint8_t* bytes, std::size_t size, std::size_t at,
                                      DWORD stamp) {
    while (at < size) {
        std::size_t run = at;
        while (run < size && bytes[run] < 0x80) ++run;
        Append(bytes + at, run - at);
        at = run;
        if (at == size) break;
        const std::uint8_t status = bytes[at];
        if (IsRealTime(status)) {
            // Real time may fall anywhere, even inside a block: it is a message of its own.
            target_.Notify(MIM_DATA, status, stamp);
            ++at;
        } else if (status == kEndOfSysex) {
            Append(bytes + at, 1);
            EndRun(MIM_LONGDATA, stamp);
            return at + 1;
        } else {
            EndRun(MIM_LONGERROR, stamp);  // cut off by a new message
            return at;
        }
    }
    return size;
}

std::size_t MidiWireInput::Messages(const std::uint8_t* bytes, std::size_t size, std::size_t at,
                                    DWORD stamp) {
    std::uint8_t message[3];
    std::size_t have = 0, need = 0;  // the message being gathered: `have` of its `need` bytes
    bool damaged = false;            // a damaged run is open
    // Opens a damaged run at its first bytes only, so neighbouring fragments share it. 90 3C 40 3E
    // 90 3C gives one MIM_DATA for the first three bytes, then one damaged block 3E 90 3C: the
    // stray 3E opens the run and the unfinished 90 3C joins it at the end.
    auto damage = [&](const std::uint8_t* run, std::size_t n) {
        if (!damaged) {
            runStamp_ = stamp;
            fullMessage_ = MIM_LONGERROR;
            damaged = true;
        }
        Append(run, n);
    };
    for (; at < size && bytes[at] != kSysex; ++at) {
        const std::uint8_t byte = bytes[at];
        if (IsRealTime(byte)) {
            // As inside a block: a message of its own where it stands.
            target_.Notify(MIM_DATA, byte, stamp);
            continue;
        }
        if (byte < 0x80 && have > 0) {
            message[have++] = byte;
        } else {
            if (have > 0) damage(message, have);  // cut short by this status byte
            have = 0;
            if (byte < 0x80 || byte == kEndOfSysex) {
                damage(&byte, 1);  // a data byte with no status, or an F7 with no block
                continue;
            }
            message[have++] = byte;
            need = midi_messages::ShortMessageLength(byte);
        }
        if (have == need) {
            // The damaged bytes came earlier on the wire, so they are delivered before this
            // message.
            if (damaged) EndRun(MIM_LONGERROR, stamp);
            damaged = false;
            // Slots past `need` may hold bytes of an earlier message, so 0 is packed instead.
            target_.Notify(
                MIM_DATA,
                PackShortMessage(message[0], need > 1 ? message[1] : 0, need > 2 ? message[2] : 0),
                stamp);
            have = 0;
        }
    }
    if (have > 0) damage(message, have);  // cut short by the end of the event, or by an F0
    if (damaged) EndRun(MIM_LONGERROR, stamp);
    return at;
}

void MidiWireInput::StartBlock(DWORD stamp) {
    inBlock_ = true;
    runStamp_ = stamp;
    fullMessage_ = MIM_LONGDATA;
}

void MidiWireInput::EndRun(UINT message, DWORD stamp) {
    // At most one of the two notices goes out: dropping starts only when no header is held, so
    // header_ and dropped_ are never both set.
    if (header_ != nullptr) {
        GiveBack(header_, message, runStamp_);
        header_ = nullptr;
    }
    if (dropped_ != 0) target_.Notify(kMimDataLost, dropped_, stamp);
    dropped_ = 0;
    dropping_ = false;
    inBlock_ = false;
}

void MidiWireInput::Append(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // With one 4-byte header queued, a run of 10 bytes fills it, finds the queue empty and
        // counts 6 as dropped. dropping_ then keeps a header queued later from being used before
        // the run ends.
        if (!dropping_ && header_ == nullptr) {
            header_ = headers_.Pop();
            filled_ = 0;
            dropping_ = header_ == nullptr;
        }
        if (dropping_) {
            dropped_ += static_cast<DWORD>(size);
            return;
        }
        const std::size_t n = std::min<std::size_t>(size, header_->dwBufferLength - filled_);
        std::memcpy(header_->lpData + filled_, bytes, n);
        filled_ += static_cast<DWORD>(n);
        bytes += n;
        size -= n;
        if (filled_ == header_->dwBufferLength) {
            GiveBack(header_, fullMessage_, runStamp_);
            header_ = nullptr;
        }
    }
}

void MidiWireInput::GiveBack(PMidiHdr header, UINT message, DWORD stamp) {
    header->dwBytesRecorded = filled_;
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    target_.Notify(message, reinterpret_cast<DWORD_PTR>(header), stamp);
}

MidiWireInput::Leftover MidiWireInput::TakeLeftover() {
    // Marks the held header as GiveBack does but calls nobody. runStamp_ and fullMessage_ may keep
    // their values, as a new run sets both before its first Append.
    Leftover leftover;
    if (header_ != nullptr) {
        header_->dwBytesRecorded = filled_;
        header_->dwFlags = (header_->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        leftover.partial = header_;
    }
    leftover.dropped = dropped_;
    header_ = nullptr;
    filled_ = 0;
    dropped_ = 0;
    dropping_ = false;
    inBlock_ = false;
    return leftover;
}

void MidiWireInput::Deliver(const Leftover& leftover, const InputBinding& target, DWORD stamp) {
    if (leftover.partial != nullptr)
        target.Notify(MIM_LONGERROR, reinterpret_cast<DWORD_PTR>(leftover.partial), stamp);
    if (leftover.dropped != 0) target.Notify(kMimDataLost, leftover.dropped, stamp);
}

}  // namespace traqueta
