// One monitored input, as the window and the command line both show it: the input with its
// ring and system-exclusive buffers set up, each message taken as the pane's line together
// with the event it came from, the counts of what arrived, was lost and was hidden, the close
// of a device that went away, and the pace its face shows messages at. No Qt: the window and
// the command line are two thin faces over it, and differ only in the pace they pass in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "midi/CircBuf.h"
#include "midi/DeviceNames.h"
#include "midi/MidiIn.h"
#include "midi/MidiType.h"
#include "monitor/SysexBlockEnds.h"

namespace traqueta {

// How a face waits between two showings of what came, and the ring that covers the wait.
struct MonitorPace {
    std::chrono::milliseconds nap;      // after a pass that showed lines
    std::chrono::milliseconds longest;  // the longest, under a flood
    std::uint16_t ringCapacity;         // entries the ring holds while the face waits
};

// A screen: a display's frame (60 a second), and a slower frame for a flood whose lines
// replace the whole view, since no picture could be read before the next replaced it.
inline constexpr MonitorPace kScreenPace{std::chrono::milliseconds(16),
                                         std::chrono::milliseconds(50), 1024};
// A pipe: a reader downstream may stall for a moment, so the largest ring; between the naps'
// bounds the nap lasts as long as the last one took to fill a quarter of the ring (see NapAfter).
inline constexpr MonitorPace kPipePace{std::chrono::milliseconds(10), std::chrono::milliseconds(30),
                                       kMaxCircularBufferCapacity};

// Everything counted since the session began or was last cleared.
struct MonitorCounts {
    std::uint64_t received = 0;       // messages taken (each became a line)
    std::uint64_t lostMessages = 0;   // losses the input reported
    std::uint64_t lostBytes = 0;      // system-exclusive bytes among them
    TMidiInput::HiddenCounts hidden;  // Timing Clock and Active Sensing the filter dropped
    // The input dropped messages without saying how many (the ALSA sequencer, for a reader
    // that fell behind): lostMessages and lostBytes are then a lower bound.
    bool lostAtLeast = false;
    // System-exclusive blocks that ended without F7: cut short by the source, or by the system
    // dropping the rest before it reached us. Their lines look like whole blocks' otherwise.
    std::uint64_t cutBlocks = 0;
};

// One message taken: the event (time stamp and bytes, owned) and the pane's line of it.
struct MonitorMessage {
    std::unique_ptr<TMyMidiEvent> event;  // null when nothing was held
    std::string_view line;  // trimmed of blanks and control characters; valid until the next Take
    // Milliseconds since the message before (the first, or the first after the input was opened
    // again: since the input was opened), from the stamps.
    std::uint32_t sincePrevious = 0;
    // The block in progress was cut by this message (its last piece is the last block piece
    // taken before), and this piece ends its own block without F7.
    SysexBlockEnds::Cuts cut;
    // This piece goes on with the block of the piece before: the two are one block.
    bool continuesBlock = false;
    explicit operator bool() const { return event != nullptr; }
};

class MonitorSession {
public:
    using Clock = std::chrono::steady_clock;

    // How often a face looks whether the input's device is still there.
    static constexpr std::chrono::milliseconds kDevicePoll{1000};
    // The input's system-exclusive buffers: 4,096 bytes each, 1 MB in all. Small blocks in bulk
    // (a few thousand a second) fill a whole buffer each, and the driver fills as many in one
    // period as arrive in it: sixteen are gone in a period at 3,000 a second. These cover
    // several periods while the face is busy.
    static constexpr std::uint16_t kSysexBufferSize = 4096;
    static constexpr std::uint16_t kSysexBuffers = 256;

    // Creates the input (which counts the devices) with the settings both faces use.
    explicit MonitorSession(MonitorPace pace);
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    TMidiInput& Input() { return *input_; }
    const TMidiInput& Input() const { return *input_; }
    const MonitorPace& Pace() const { return pace_; }

    // Takes the oldest held message, counts it and makes its line. Empty when none is held.
    MonitorMessage Take();
    // The message read as a musician reads it (MidiDecoder's text); valid until the next call.
    std::string_view Decoded(const MonitorMessage& message);
    // The input reported a loss (its OnOverflow): one message, and the bytes it had.
    void CountOverflow();
    // Adds what the filter hid since the last call; true when that was anything.
    bool TakeHidden();
    // Starts every count at 0 again, the input's own included.
    void Clear();
    const MonitorCounts& Counts() const { return counts_; }
    // Counts as if so much had happened: a face checks its layout at figures no run reaches.
    void SetCounts(const MonitorCounts& counts) { counts_ = counts; }

    // True when the open input's device is not among `present`.
    bool DeviceGone(const PresentDevices& present) const;
    // Ends the input: stops it, lets `takeWaiting` take what is still held (the stop hands back
    // a block the source left unfinished, damaged, as a status byte would have ended it), counts
    // the bytes that found no buffer as one loss, and closes. True when that counted a loss or
    // a cut block (one still in progress at the stop).
    bool Finish(const std::function<void()>& takeWaiting);

    // The nap after a pass that showed `shown` messages since the last one, at `now`: the
    // pace's shortest after a quiet spell, then as long as the last took to fill a quarter of
    // the ring, within the pace's bounds.
    std::chrono::milliseconds NapAfter(Clock::time_point now, std::uint64_t shown);
    // A pass showed nothing: the next nap is the first of a stream.
    void Quiet() { lastNap_.reset(); }

private:
    MonitorPace pace_;
    std::unique_ptr<TMidiInput> input_;
    MonitorCounts counts_;
    std::string line_;
    std::string decoded_;
    std::uint32_t previousTime_ = 0;
    SysexBlockEnds blockEnds_;
    std::optional<Clock::time_point> lastNap_;  // when the last nap began, in a steady stream
};

}  // namespace traqueta
