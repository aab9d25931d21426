/*
 * Streams MIDI messages into a single-track file, each event a delta time followed by its bytes.
 * Open lays down the header, tempo and name, Write picks an event form for each message, and
 * Finish ends the track and closes the file. These bytes pass through Put, which counts them in
 * trackBytes_ so that PatchLength can store the track length in the header. The first failure
 * stays in error_ and makes later writes return false until the next Open.
 */
#include "monitor/MidiFileWriter.h"

#include <cerrno>
#include <cstring>

#include "monitor/MidiDecoder.h"

namespace {

constexpr std::uint32_t kVariableMax = 0x0FFFFFFF;  // four bytes of seven bits
constexpr long kTrackLengthOffset = 18;             // "MThd", 4 + 6 bytes, "MTrk"

// Binary mode matters on Windows, where text mode would turn each 0x0A data byte into two bytes.
std::FILE* OpenForWriting(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// A whole block F0 ... F7 with only data bytes between: what an F0 event may hold.
bool IsWholeBlock(const std::uint8_t* bytes, std::size_t length) {
    if (length < 2 || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7) return false;
    for (std::size_t i = 1; i + 1 < length; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

// A complete channel message with only data bytes after its status.
bool IsChannelMessage(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    // 90 3C 64 passes; 90 3C is one byte short, and written plainly it would make a reader take
    // the next delta time for the missing byte.
    if (length != MidiMessageLength(bytes[0])) return false;
    for (std::size_t i = 1; i < length; ++i) {
        if (bytes[i] >= 0x80) return false;
    }
    return true;
}

}  // namespace

MidiFileWriter::~MidiFileWriter() {
    if (file_) Finish();
}

bool MidiFileWriter::Open(const std::filesystem::path& path, std::string_view trackName) {
    if (file_) Finish();
    path_ = path.string();
    error_.clear();
    lastTick_ = 0;
    events_ = 0;
    trackBytes_ = 0;
    file_ = OpenForWriting(path);
    if (!file_) return Fail("creating", errno);
    const std::uint8_t header[] = {
        'M',
        'T',
        'h',
        'd',
        0,
        0,
        0,
        6,  //
        0,
        0,  // format 0
        0,
        1,  // one track
        kTicksPerQuarter >> 8,
        kTicksPerQuarter & 0xFF,
        'M',
        'T',
        'r',
        'k',
        0,
        0,
        0,
        0,  // length patched by Finish
    };
    if (!Put(header, sizeof header)) return false;
    // Put counted the 22 header bytes too, but the track length covers only what follows its own
    // field.
    trackBytes_ = 0;
    // A delta of zero, then the meta event; 500,000 is 0x07A120, stored as 07 A1 20.
    const std::uint8_t tempo[] = {0x00,
                                  0xFF,
                                  0x51,
                                  0x03,
                                  (kMicrosecondsPerQuarter >> 16) & 0xFF,
                                  (kMicrosecondsPerQuarter >> 8) & 0xFF,
                                  kMicrosecondsPerQuarter & 0xFF};
    if (!Put(tempo, sizeof tempo)) return false;
    ++events_;
    if (!trackName.empty()) {
        const std::uint8_t meta[] = {0x00, 0xFF, 0x03};
        if (!Put(meta, sizeof meta) || !PutVariable(static_cast<std::uint32_t>(trackName.size())) ||
            !Put(trackName.data(), trackName.size()))
            return false;
        ++events_;
    }
    return true;
}

bool MidiFileWriter::Write(std::uint64_t microseconds, const std::uint8_t* bytes,
                           std::size_t length) {
    if (!file_ || !error_.empty()) return false;
    if (!bytes || length == 0) return true;  // nothing came: nothing to keep
    if (length > kVariableMax)
        return FailText("a block of " + std::to_string(length) +
                        " bytes is longer than a MIDI file event holds");
    // Written only once the length has been accepted, because an event has to follow: a delta left
    // alone would make a reader misread the bytes after it.
    if (!PutDelta(microseconds)) return false;
    bool ok;
    if (IsChannelMessage(bytes, length)) {
        ok = Put(bytes, length);
    } else if (IsWholeBlock(bytes, length)) {
        // F0, the length of what follows it, then the block after its F0 (the F7 included).
        ok = PutByte(0xF0) && PutVariable(static_cast<std::uint32_t>(length - 1)) &&
             Put(bytes + 1, length - 1);
    } else {
        // Here the length counts the whole message, its first byte included, as the F7 is only a
        // marker: a lone F8 becomes F7 01 F8.
        ok = PutByte(0xF7) && PutVariable(static_cast<std::uint32_t>(length)) && Put(bytes, length);
    }
    if (ok) ++events_;
    return ok;
}

bool MidiFileWriter::Write(const TMyMidiEvent& event) {
    // Widened before multiplying: a 32-bit product would wrap after about 71 minutes.
    const std::uint64_t microseconds = std::uint64_t{event.Time} * 1000;
    if (event.MidiMessage == 0xF0) return Write(microseconds, event.Sysex.get(), event.SysexLength);
    const std::uint8_t bytes[3] = {event.MidiMessage, event.Data1, event.Data2};
    // MidiMessageLength gives 0 below 0x80, and with a length of 0 the other Write would drop the
    // byte and still return true, so it is passed on as one byte.
    const std::size_t length = event.MidiMessage < 0x80 ? 1 : MidiMessageLength(event.MidiMessage);
    return Write(microseconds, bytes, length);
}

bool MidiFileWriter::Flush() {
    if (!file_ || !error_.empty()) return false;
    if (!PatchLength()) return false;
    // PatchLength leaves the position just after the length field; without this seek the next
    // event would overwrite the start of the track.
    if (std::fseek(file_, 0, SEEK_END) != 0) return Fail("seeking in", errno);
    return true;
}

bool MidiFileWriter::PatchLength() {
    if (trackBytes_ > 0xFFFFFFFF) {
        return FailText("the track's " + std::to_string(trackBytes_) +
                        " bytes are more than a MIDI file's track length can say");
    }
    const std::uint8_t length[] = {
        static_cast<std::uint8_t>(trackBytes_ >> 24), static_cast<std::uint8_t>(trackBytes_ >> 16),
        static_cast<std::uint8_t>(trackBytes_ >> 8), static_cast<std::uint8_t>(trackBytes_)};
    // The events go out before the length that counts them. That length is written with fwrite,
    // not Put, to keep it out of trackBytes_.
    if (std::fflush(file_) != 0) return Fail("writing", errno);
    if (std::fseek(file_, kTrackLengthOffset, SEEK_SET) != 0) return Fail("seeking in", errno);
    if (std::fwrite(length, 1, sizeof length, file_) != sizeof length || std::fflush(file_) != 0)
        return Fail("writing", errno);
    return true;
}

bool MidiFileWriter::Finish(std::uint64_t endMicroseconds) {
    if (!file_) return false;
    if (error_.empty()) {
        // A stamp before the last event's is taken as the last event's time.
        const std::uint8_t end[] = {0xFF, 0x2F, 0x00};
        if (PutDelta(endMicroseconds) && Put(end, sizeof end)) {
            ++events_;
            // The result can be ignored here because a failure is kept in error_, which decides
            // what Finish returns.
            PatchLength();
        }
    }
    // The close reports what the system could not write of the last buffer.
    const int closed = std::fclose(file_);
    const int closeError = errno;
    file_ = nullptr;
    if (closed != 0) Fail("closing", closeError);
    return error_.empty();
}

bool MidiFileWriter::Put(const void* data, std::size_t size) {
    if (!file_ || !error_.empty()) return false;
    if (size && std::fwrite(data, 1, size, file_) != size) return Fail("writing", errno);
    trackBytes_ += size;
    return true;
}

bool MidiFileWriter::PutVariable(std::uint32_t value) {
    std::uint8_t out[4];
    int n = 0;
    // Filled from the back, seven bits a byte, with the top bit set on all but the last: 200 puts
    // 0x48 in out[3] and 0x81 in out[2], so 81 48 is written.
    out[3] = value & 0x7F;
    n = 1;
    while ((value >>= 7) != 0 && n < 4) {
        ++n;
        out[4 - n] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
    }
    return Put(out + 4 - n, static_cast<std::size_t>(n));
}

bool MidiFileWriter::PutDelta(std::uint64_t microseconds) {
    // Rounds to the nearest tick: 1,260 us gives (1260 + 50) / 100 = 13. Deltas are taken between
    // rounded ticks, so rounding errors do not add up over a long capture.
    std::uint64_t tick = (microseconds + kMicrosecondsPerTick / 2) / kMicrosecondsPerTick;
    if (tick < lastTick_) tick = lastTick_;
    std::uint64_t delta = tick - lastTick_;
    // A pause longer than a delta time can say (7.4 hours) is bridged with empty text events.
    while (delta > kVariableMax) {
        const std::uint8_t bridge[] = {0xFF, 0x01, 0x00};
        if (!PutVariable(kVariableMax) || !Put(bridge, sizeof bridge)) return false;
        ++events_;
        delta -= kVariableMax;
    }
    lastTick_ = tick;
    return PutVariable(static_cast<std::uint32_t>(delta));
}

bool MidiFileWriter::Fail(std::string_view what, int error) {
    return FailText(std::string(what) + " " + path_ + ": " + std::strerror(error));
}

bool MidiFileWriter::FailText(std::string text) {
    // Keeps the first cause, which a later failure, such as one at the close, would otherwise
    // replace.
    if (error_.empty()) error_ = std::move(text);
    return false;
}
