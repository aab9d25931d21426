// The MIDI input component: selects one input device, opens it with the driver callback, keeps
// the system-exclusive buffers queued with the driver, and turns what the callback stored in
// the ring into events on the main thread, announced through its hidden window.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi/CircBuf.h"
#include "midi/MidiDefs.h"
#include "midi/MidiType.h"
#include "platform/Component.h"
#include "platform/MmSystem.h"

enum MidiInputState : std::uint8_t {
    misOpen = 0,
    misClosed = 1,
    misCreating = 2,
    misDestroying = 3,  // declared for completeness; never entered
};

class EMidiInputError : public Exception {
public:
    using Exception::Exception;
};

class TMidiInput : public TMidiIO {
public:
    explicit TMidiInput(TComponent* AOwner);
    ~TMidiInput() override;

    DWORD DeviceCount() override;

    // Does nothing when already open. Raises EMidiInputError and leaves the component closed,
    // with nothing of the attempt kept, when a step fails. Raising here (where TMidiOutput::Open
    // answers false) is the design's error rule for this component, kept as it fixes it.
    void Open();
    // Also finishes a close that an earlier refusal left half done (MIDIHandle() still set).
    void Close();
    void Start();
    // The next Start goes on with the time of the start before it, instead of beginning at 0:
    // its events' times are the driver's stamps plus the time since that earlier start, so
    // they never go back (a device that came back and is reopened without the user asking).
    void ContinueTimeBase() { FContinueTime = true; }
    void Stop();
    void OpenAndStart();
    void StopAndClose();
    void ChangeDevice(DWORD NewDeviceID, bool OpenAndStartAfterChange);

    // The oldest held message as a new event, or nullptr when closed or nothing is held.
    std::unique_ptr<TMyMidiEvent> GetMidiEvent();
    void FlushQueue();

    // The hidden window's message handler.
    void MidiInput(TMessage& AMessage);

    // ---- published properties
    const std::string& ProductName() const { return FProductName; }
    void SetProductName(const std::string& Value);
    DWORD DeviceID() const { return FDeviceID; }
    void SetDeviceID(DWORD Value);
    std::uint16_t Capacity() const { return FCapacity; }
    void SetCapacity(std::uint16_t Value) { FCapacity = Value; }
    std::uint16_t Error() const { return FError; }
    std::uint16_t SysexBufferSize() const { return FSysexBufferSize; }
    void SetSysexBufferSize(std::uint16_t Value);
    std::uint16_t SysexBufferCount() const { return FSysexBufferCount; }
    void SetSysexBufferCount(std::uint16_t Value);
    bool SysexOnly() const { return FSysexOnly; }
    void SetSysexOnly(bool Value);
    TMidiMsgFilter FilteredMessages() const { return FMsgFilter; }
    void SetFilteredMessages(TMidiMsgFilter Value);

    TNotifyEvent OnMidiInput;
    TNotifyEvent OnOverflow;
    TNotifyEvent OnDeviceChanged;

    // ---- read-only properties
    LONG_PTR MIDIHandle() const { return reinterpret_cast<LONG_PTR>(FMIDIHandle); }
    DWORD DriverVersion() const { return FDriverVersion; }
    std::uint16_t MID() const { return FMID; }
    std::uint16_t PID() const { return FPID; }
    DWORD NumDevs() const { return FNumDevs; }
    std::uint16_t MessageCount() const;
    MidiInputState State() const { return FState; }
    // System-exclusive bytes lost (a full buffer, or the driver had no header for them) since
    // the last call; the count starts at 0 with every open.
    std::uint64_t TakeLostBytes();
    // True when, since the last call, the driver dropped messages without saying how many: each
    // such drop is announced as one overflow, so the count of losses is then a lower bound.
    bool TakeLossUncounted();
    // Timing Clock (0xF8) and Active Sensing (0xFE) messages the filter dropped since the last
    // call; they are never stored, so this is the only trace of them.
    struct HiddenCounts {
        std::uint64_t Clock = 0;
        std::uint64_t ActiveSensing = 0;
    };
    HiddenCounts TakeHiddenCounts();

private:
    std::optional<std::chrono::steady_clock::time_point> FTimeBase;  // the start times count from
    std::uint32_t FTimeOffset = 0;  // ms from FTimeBase to this start, added to every stamp
    bool FContinueTime = false;
    std::string InputErrorText(std::uint16_t Code) const;
    [[noreturn]] void Raise(MMRESULT Code) const;
    // Stores the result in FError and raises it when it is not 0.
    void Check(MMRESULT Result);

    void CreateSysexBuffers();
    void AddSysexBuffers();
    MMRESULT ReleaseSysexBuffers();
    MMRESULT ShutDevice();
    void UndoOpen() noexcept;
    void CatchUpLostNotices();
    void RequeueParkedHeaders();

    HWND Handle = nullptr;
    DWORD FDeviceID = 0;
    HMIDIIN FMIDIHandle = nullptr;
    MidiInputState FState = misCreating;
    std::uint16_t FError = 0;
    bool FSysexOnly = false;
    TMidiMsgFilter FMsgFilter;
    DWORD FDriverVersion = 0;
    std::string FProductName;
    std::uint16_t FMID = 0;
    std::uint16_t FPID = 0;
    std::uint16_t FCapacity = 0;
    PCircularBuffer PBuffer = nullptr;
    DWORD FNumDevs = 0;
    std::uint16_t FSysexBufferSize = 0;
    std::uint16_t FSysexBufferCount = 0;
    // The system-exclusive buffers of the open device, in the order they were first queued.
    std::vector<std::unique_ptr<TMyMidiHdr>> MidiHdrs;
    PMidiCtlInfo PCtlInfo = nullptr;
};
