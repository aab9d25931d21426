/*
 * Pulls events from a MIDI input, turns them into display lines and keeps totals of arrivals,
 * losses and cut blocks. Take is the main path: it passes each event to the text formatter and to
 * blockEnds_, which carries the state of a system-exclusive block between pieces. Finish lets
 * waiting events be taken before it settles that state and closes the input.
 */
#include "monitor/MonitorSession.h"

#include <algorithm>

#include "monitor/MidiDecoder.h"
#include "monitor/Monprocs.h"

namespace traqueta {

MonitorSession::MonitorSession(MonitorPace pace)
    : pace_(pace), input_(std::make_unique<TMidiInput>(nullptr)) {
    // The settings as a stored layout applies them.
    input_->SetLoading(true);
    input_->SetSysexBufferSize(kSysexBufferSize);
    input_->SetSysexBufferCount(kSysexBuffers);
    input_->SetCapacity(pace.ringCapacity);
    input_->SetFilteredMessages({msgActiveSensing, msgMidiTimeCode});
    input_->SetLoading(false);
}

MonitorMessage MonitorSession::Take() {
    MonitorMessage message;
    message.event = input_->GetMidiEvent();
    if (!message.event) return message;
    ++counts_.received;
    MidiEventToMonitorText(*message.event, line_);
    // The trim moves two indexes and leaves line_ intact. The unsigned cast keeps characters above
    // 127, which a signed char would make negative and so trim.
    std::size_t begin = 0, end = line_.size();
    while (begin < end && static_cast<unsigned char>(line_[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(line_[end - 1]) <= 32) --end;
    message.line = std::string_view(line_).substr(begin, end - begin);
    // A stamp before the last one: the input was opened again, and its stamps start at 0.
    const std::uint32_t time = message.event->Time;
    // Stamps 5,000 then 5,040 give 40; 5,000 then 120 gives 120.
    message.sincePrevious = time >= previousTime_ ? time - previousTime_ : time;
    previousTime_ = time;
    const TMyMidiEvent& event = *message.event;
    if (event.MidiMessage == 0xF0) {
        message.continuesBlock = blockEnds_.Continues(event.Sysex.get(), event.SysexLength);
        message.cut = blockEnds_.Piece(event.Sysex.get(), event.SysexLength,
                                       event.SysexLength == input_->SysexBufferSize());
    } else {
        message.cut.before = blockEnds_.Message(event.MidiMessage);
    }
    // One message can add two: it may cut the block before it and also end its own without F7.
    counts_.cutBlocks += (message.cut.before ? 1 : 0) + (message.cut.here ? 1 : 0);
    return message;
}

std::string_view MonitorSession::Decoded(const MonitorMessage& message) {
    // The event must not be null. The text has its own buffer, so message.line stays valid beside
    // it.
    DecodeMidiText(*message.event, decoded_);
    return decoded_;
}

void MonitorSession::CountOverflow() {
    ++counts_.lostMessages;
    counts_.lostBytes += input_->TakeLostBytes();
    if (input_->TakeLossUncounted()) counts_.lostAtLeast = true;
}

bool MonitorSession::TakeHidden() {
    const TMidiInput::HiddenCounts taken = input_->TakeHiddenCounts();
    if (taken.Clock == 0 && taken.ActiveSensing == 0) return false;
    counts_.hidden.Clock += taken.Clock;
    counts_.hidden.ActiveSensing += taken.ActiveSensing;
    return true;
}

void MonitorSession::Clear() {
    counts_ = {};
    blockEnds_.Reset();
    // Taken and thrown away, so that losses and hidden messages from before the clear do not turn
    // up in the new counts.
    input_->TakeLostBytes();
    input_->TakeLossUncounted();
    input_->TakeHiddenCounts();
}

bool MonitorSession::DeviceGone(const PresentDevices& present) const {
    return std::none_of(present.entries.begin(), present.entries.end(),
                        [this](const DeviceEntry& e) { return e.name == input_->ProductName(); });
}

bool MonitorSession::Finish(const std::function<void()>& takeWaiting) {
    input_->Stop();
    takeWaiting();
    // Asked only after takeWaiting, because the pieces still held may finish the block in
    // progress.
    const bool cut = blockEnds_.End();
    if (cut) ++counts_.cutBlocks;
    // Bytes of that block that found no buffer: their notice would come after the close, unheard.
    std::uint64_t lost = input_->TakeLostBytes();
    input_->Close();
    lost += input_->TakeLostBytes();
    // A drop of unknown size whose notice the close left unread.
    const bool uncounted = input_->TakeLossUncounted();
    if (lost == 0 && !uncounted) return cut;
    // Bytes found before and after the close count together as one loss.
    ++counts_.lostMessages;
    counts_.lostBytes += lost;
    if (uncounted) counts_.lostAtLeast = true;
    return true;
}

std::chrono::milliseconds MonitorSession::NapAfter(Clock::time_point now, std::uint64_t shown) {
    std::chrono::milliseconds nap = pace_.nap;
    if (lastNap_ && shown > 0) {
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(now - *lastNap_);
        const std::uint64_t quarter = pace_.ringCapacity / 4;
        // With a ring of 1,024 the quarter is 256: 128 messages in 20 ms give 20 * 256 / 128 = 40
        // ms, while 1,024 in 16 ms give 4 ms, which the clamp raises to the pace's shortest.
        const auto fill = std::chrono::microseconds(
            static_cast<std::int64_t>(static_cast<double>(took.count()) * quarter / shown));
        nap = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(fill), pace_.nap,
                         pace_.longest);
    }
    lastNap_ = now;
    return nap;
}

}  // namespace traqueta
