// Writes what was seen on an input as a Standard MIDI File (format 0, one track) while it is
// seen: each message goes to the file as it comes, with its real time, and Finish closes the
// track. The header carries a placeholder track length (0) that Flush and Finish patch, so a
// file cut off by a crash reads up to the last Flush.
//
// Why our own writer: the Debian libraries that write MIDI files (libsmf, portsmf) build the
// whole song in memory and write it in one go on save. A capture that runs for hours, and a
// command line that must leave a usable file when it is stopped by a signal, want a writer that
// streams; the format needed here (one track, delta times, F0/F7 events, three meta events) is
// small.
//
// Time: 5,000 ticks per quarter at 500,000 us per quarter (120 beats per minute, the file
// format's default tempo), so one tick is 0.1 ms and every stamp lands within 0.05 ms.
//
// What a file cannot hold as an event is written as an F7 "escape" event carrying the bytes as
// they came, so nothing seen is dropped:
// - real-time and system-common messages (F1, F2, F3, F6, F8, FA, FB, FC, FE, FF, and the
//   undefined F4, F5, F9, FD, and a lone F7): a file has no event for them, and FF would be
//   read as the start of a meta event;
// - a system-exclusive block that does not end with F7 (cut short, or continued in a further
//   block), or that does not start with F0, or that holds a status byte inside: the bytes as
//   they came, F0 included, with no F7 added;
// - a short message that is incomplete, has a data byte of 0x80 or more, or has no status.
// A whole block F0 ... F7 is an F0 event. Channel messages are written whole (no running
// status).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "midi/MidiType.h"

class MidiFileWriter {
public:
    static constexpr std::uint16_t kTicksPerQuarter = 5000;
    static constexpr std::uint32_t kMicrosecondsPerQuarter = 500000;
    static constexpr std::uint32_t kMicrosecondsPerTick =
        kMicrosecondsPerQuarter / kTicksPerQuarter;

    MidiFileWriter() = default;
    MidiFileWriter(const MidiFileWriter&) = delete;
    MidiFileWriter& operator=(const MidiFileWriter&) = delete;
    // Finishes an open file (errors are then only in Error(), which nobody reads: call Finish).
    ~MidiFileWriter();

    // Creates (or truncates) the file and writes the header, the tempo and, when not empty,
    // the track's name. False, with Error() set, when the file cannot be made or written.
    bool Open(const std::filesystem::path& path, std::string_view trackName = {});

    // One message or block, `bytes` as they came, at `microseconds` since the capture began.
    // A stamp earlier than the one before is written at the same time as that one (a delta
    // time cannot go back). False once anything has failed.
    bool Write(std::uint64_t microseconds, const std::uint8_t* bytes, std::size_t length);
    // An event as the input hands it over: its Time (milliseconds) is the stamp; a short
    // message takes the bytes its status needs, an F0 event its block.
    bool Write(const TMyMidiEvent& event);

    // Hands what is buffered to the system and writes the track's length so far into the
    // header: a file left by a crash after a Flush reads whole up to that Flush (it lacks only
    // the end-of-track event). Costs two seeks and two writes: call it now and then (e.g. once
    // a second), not per message.
    bool Flush();

    // Ends the track (at `endMicroseconds` when later than the last event, else at the last
    // event), patches the track length into the header and closes the file. False, with
    // Error() set, when any write, the patch or the close failed: the file is then incomplete.
    bool Finish(std::uint64_t endMicroseconds = 0);

    bool IsOpen() const { return file_ != nullptr; }
    // The first failure, e.g. "writing capture.mid: No space left on device"; empty if none.
    const std::string& Error() const { return error_; }
    // Events written so far (the tempo and name included), and bytes of the track so far.
    std::uint64_t Events() const { return events_; }
    std::uint64_t TrackBytes() const { return trackBytes_; }

private:
    bool Put(const void* data, std::size_t size);
    bool PutByte(std::uint8_t byte) { return Put(&byte, 1); }
    bool PutVariable(std::uint32_t value);
    bool PutDelta(std::uint64_t microseconds);
    bool PatchLength();
    bool Fail(std::string_view what, int error);
    bool FailText(std::string text);

    std::FILE* file_ = nullptr;
    std::string path_;  // for the error texts
    std::string error_;
    std::uint64_t lastTick_ = 0;
    std::uint64_t events_ = 0;
    std::uint64_t trackBytes_ = 0;
};
