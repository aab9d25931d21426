/*
 * Cuts outgoing MIDI bytes into calls of the caller's send function. Short and Block decide
 * whether pending_ has to go out first, and Join grows pending_ until an F7 closes the message or
 * the limit is reached. pending_ carries over between calls, so the order of calls decides the
 * order on the wire.
 */
#include "platform/backends/shared/MidiOutputJoin.h"

#include <algorithm>
#include <cstring>

namespace traqueta {

namespace {

constexpr std::uint8_t kSysex = 0xF0;
constexpr std::uint8_t kEndOfSysex = 0xF7;

// A lone F7 counts too: the message may have been cut just before its last byte.
constexpr bool ContinuesJoin(std::uint8_t first) { return first < 0x80 || first == kEndOfSysex; }

}  // namespace

MMRESULT MidiOutputJoin::Short(const std::uint8_t* bytes, std::size_t size, const Send& send) {
    if (size == 0) return MMSYSERR_NOERROR;
    if (bytes[0] < 0xF8) {
        if (MMRESULT r = Flush(send)) return r;
    }
    return send(bytes, size);
}

MMRESULT MidiOutputJoin::Block(const std::uint8_t* bytes, std::size_t size, std::size_t limit,
                               const Send& send) {
    if (size == 0) return MMSYSERR_NOERROR;
    // A limit of 0 would keep the loop below from advancing.
    limit = std::max<std::size_t>(limit, 1);
    if (pending_.empty() || !ContinuesJoin(bytes[0])) {
        if (MMRESULT r = Flush(send)) return r;
        const bool opensJoin =
            bytes[0] == kSysex && std::memchr(bytes, kEndOfSysex, size) == nullptr;
        if (!opensJoin) {
            // Goes as it came (in pieces only when the port cannot take it as one event).
            for (std::size_t at = 0; at < size; at += limit)
                if (MMRESULT r = send(bytes + at, std::min(limit, size - at))) return r;
            return MMSYSERR_NOERROR;
        }
    }
    return Join(bytes, size, limit, send);
}

MMRESULT MidiOutputJoin::Join(const std::uint8_t* bytes, std::size_t size, std::size_t limit,
                              const Send& send) {
    const std::size_t before = pending_.size();
    // Once a piece has gone out, the bytes pending before this call went with it, so a later
    // failure has none of them to restore.
    bool sentSome = false;
    // With limit 8, 6 bytes pending and 5 new ones, 2 are taken to send 8 and 3 stay. Here take is
    // smaller than size, so at least one byte remains after the loop.
    while (pending_.size() + size > limit) {
        const std::size_t take = limit - pending_.size();
        pending_.insert(pending_.end(), bytes, bytes + take);
        if (MMRESULT r = send(pending_.data(), pending_.size())) {
            // What went out is gone; what did not is taken back.
            pending_.resize(sentSome ? 0 : before);
            return r;
        }
        sentSome = true;
        pending_.clear();
        bytes += take;
        size -= take;
    }
    const bool closes = std::memchr(bytes, kEndOfSysex, size) != nullptr;
    pending_.insert(pending_.end(), bytes, bytes + size);
    if (!closes) return MMSYSERR_NOERROR;
    if (MMRESULT r = send(pending_.data(), pending_.size())) {
        pending_.resize(sentSome ? 0 : before);
        return r;
    }
    pending_.clear();
    return MMSYSERR_NOERROR;
}

MMRESULT MidiOutputJoin::Flush(const Send& send) {
    if (pending_.empty()) return MMSYSERR_NOERROR;
    // On failure pending_ stays as it was, so a later call can try the same bytes again.
    if (MMRESULT r = send(pending_.data(), pending_.size())) return r;
    pending_.clear();
    return MMSYSERR_NOERROR;
}

}  // namespace traqueta
