#include "midi/MidiIn.h"

#include <cstring>

#include "midi/MidiCallback.h"
#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "platform/WideText.h"

namespace {

constexpr DWORD kAnyDevice = 0xFFFFFFFF;

std::uint16_t Code16(MMRESULT result) { return static_cast<std::uint16_t>(result); }

}  // namespace

TMidiInput::TMidiInput(TComponent* AOwner) : TMidiIO(AOwner) {
    FState = misCreating;
    FSysexOnly = false;
    FNumDevs = mm::midiInGetNumDevs();
    FMIDIHandle = nullptr;
    if (FNumDevs > 0) SetDeviceID(0);
    FCapacity = 1024;
    FSysexBufferSize = 4096;
    FSysexBufferCount = 16;
    Handle = AllocateHWnd([this](TMessage& m) { MidiInput(m); });
    PCtlInfo = nullptr;
    FMsgFilter = {msgActiveSensing, msgMidiTimeCode};
    FState = misClosed;
}

TMidiInput::~TMidiInput() {
    if (FMIDIHandle) {
        try {
            Close();
        } catch (...) {
            // Nobody to report to from here; what could not be released is dealt with below.
        }
    }
    if (FMIDIHandle) {
        // The device refused to close, so its driver may still write into the headers and call
        // back with the control block and the ring. Leaking them is the only safe choice.
        for (auto& header : MidiHdrs) static_cast<void>(header.release());
    } else {
        MidiCtlInfoDestroy(PCtlInfo);
    }
    DeallocateHWnd(Handle);
}

DWORD TMidiInput::DeviceCount() {
    FNumDevs = mm::midiInGetNumDevs();
    return FNumDevs;
}

// ---- errors

std::string TMidiInput::InputErrorText(std::uint16_t Code) const {
    WCHAR text[MAXERRORLENGTH] = {};
    if (mm::midiInGetErrorTextW(Code, text, MAXERRORLENGTH) != MMSYSERR_NOERROR)
        return "Specified error number is out of range";
    return WideToUtf8(text, MAXERRORLENGTH);
}

void TMidiInput::Raise(MMRESULT Code) const { throw EMidiInputError(InputErrorText(Code16(Code))); }

void TMidiInput::Check(MMRESULT Result) {
    FError = Code16(Result);
    if (Result != MMSYSERR_NOERROR) Raise(Result);
}

// ---- property writers

void TMidiInput::SetDeviceID(DWORD Value) {
    if (FState == misOpen) throw EMidiInputError("Change to DeviceID while device was open");
    if (Value >= mm::midiInGetNumDevs() && Value != kAnyDevice)
        throw EMidiInputError("Invalid device ID");
    FDeviceID = Value;
    MIDIINCAPSW caps{};
    Check(mm::midiInGetDevCapsW(Value, &caps, sizeof(caps)));
    FProductName = WideToUtf8(caps.szPname, MAXPNAMELEN);
    FDriverVersion = caps.vDriverVersion;
    FMID = caps.wMid;
    FPID = caps.wPid;
    if (OnDeviceChanged) OnDeviceChanged(this);
}

void TMidiInput::SetProductName(const std::string& Value) {
    if (FState == misOpen) throw EMidiInputError("Change to ProductName while device was open");
    // A stored layout's name must not override the device the constructor selected.
    if (IsLoading()) return;
    const UINT count = mm::midiInGetNumDevs();
    UINT i = 0;
    for (; i < count; ++i) {
        MIDIINCAPSW caps{};
        Check(mm::midiInGetDevCapsW(i, &caps, sizeof(caps)));
        if (WideToUtf8(caps.szPname, MAXPNAMELEN) == Value) {
            FProductName = Value;
            break;
        }
    }
    if (FProductName != Value)
        throw EMidiInputError("MIDI Input Device " + Value + " not installed ");
    SetDeviceID(i);
}

void TMidiInput::SetSysexBufferSize(std::uint16_t Value) {
    if (FState == misOpen) throw EMidiInputError("Change to SysexBufferSize while device was open");
    FSysexBufferSize = Value;
}

void TMidiInput::SetSysexBufferCount(std::uint16_t Value) {
    if (FState == misOpen)
        throw EMidiInputError("Change to SysexBufferCount while device was open");
    FSysexBufferCount = Value;
}

// The callback reads the switches afresh for every message, so a change on an open device
// applies from the next one on.
void TMidiInput::SetSysexOnly(bool Value) {
    FSysexOnly = Value;
    if (PCtlInfo) PCtlInfo->SysexOnly.store(Value, std::memory_order_relaxed);
}

void TMidiInput::SetFilteredMessages(TMidiMsgFilter Value) {
    FMsgFilter = Value;
    if (PCtlInfo) {
        PCtlInfo->FilterMTC.store(Value.Contains(msgMidiTimeCode), std::memory_order_relaxed);
        PCtlInfo->FilterAS.store(Value.Contains(msgActiveSensing), std::memory_order_relaxed);
    }
}

// ---- life cycle

void TMidiInput::Open() {
    if (FState == misOpen) return;
    if (FMIDIHandle) {
        // An earlier close was refused half way: the old device must be gone before a new one
        // takes over the ring and the control block.
        if (MMRESULT failed = ShutDevice()) {
            FError = Code16(failed);
            Raise(failed);
        }
    }
    try {
        if (!PBuffer) {
            if (FCapacity == 0 || FCapacity > kMaxCircularBufferCapacity)
                throw EMidiInputError("Invalid Capacity " + std::to_string(FCapacity) +
                                      ": must be from 1 to " +
                                      std::to_string(kMaxCircularBufferCapacity));
            PBuffer = CircularBufferCreate(FCapacity);
            if (!PBuffer) Raise(MMSYSERR_NOMEM);
        }
        if (!PCtlInfo) {
            PCtlInfo = MidiCtlInfoCreate();
            if (!PCtlInfo) Raise(MMSYSERR_NOMEM);
        }
        // Written before the platform open, which publishes them to the driver's thread.
        PCtlInfo->PBuffer = PBuffer;
        PCtlInfo->hWindow = Handle;
        PCtlInfo->SysexOnly.store(FSysexOnly, std::memory_order_relaxed);
        PCtlInfo->FilterMTC.store(FMsgFilter.Contains(msgMidiTimeCode), std::memory_order_relaxed);
        PCtlInfo->FilterAS.store(FMsgFilter.Contains(msgActiveSensing), std::memory_order_relaxed);
        PCtlInfo->LostInputNotices.store(0, std::memory_order_relaxed);
        PCtlInfo->LostOverflowNotices.store(0, std::memory_order_relaxed);
        PCtlInfo->LostBytes.store(0, std::memory_order_relaxed);
        PCtlInfo->LossUncounted.store(false, std::memory_order_relaxed);
        for (auto& slot : PCtlInfo->ParkedHeaders) slot.store(nullptr, std::memory_order_relaxed);
        PCtlInfo->ParkedCount.store(0, std::memory_order_relaxed);

        HMIDIIN handle = nullptr;
        Check(mm::midiInOpen(&handle, FDeviceID, reinterpret_cast<DWORD_PTR>(&MidiDriverCallback),
                             reinterpret_cast<DWORD_PTR>(PCtlInfo), CALLBACK_FUNCTION));
        FMIDIHandle = handle;
        CreateSysexBuffers();
        AddSysexBuffers();
    } catch (...) {
        UndoOpen();
        throw;
    }
    FState = misOpen;
}

void TMidiInput::Close() {
    if (FState != misOpen && !FMIDIHandle) return;
    // From here on, notices still waiting call nothing and no header goes back to the driver.
    FState = misClosed;
    if (MMRESULT failed = ShutDevice()) {
        FError = Code16(failed);
        Raise(failed);
    }
}

void TMidiInput::Start() {
    if (FState != misOpen) return;
    Check(mm::midiInStart(FMIDIHandle));
    const auto now = std::chrono::steady_clock::now();
    if (FContinueTime && FTimeBase) {
        FTimeOffset = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *FTimeBase).count());
    } else {
        FTimeBase = now;
        FTimeOffset = 0;
    }
    FContinueTime = false;
}

void TMidiInput::Stop() {
    if (FState == misOpen) Check(mm::midiInStop(FMIDIHandle));
}

void TMidiInput::OpenAndStart() {
    Open();
    Start();
}

void TMidiInput::StopAndClose() {
    Stop();
    Close();
}

void TMidiInput::ChangeDevice(DWORD NewDeviceID, bool OpenAndStartAfterChange) {
    if (NewDeviceID == FDeviceID) return;
    Stop();
    Close();
    SetDeviceID(NewDeviceID);
    if (OpenAndStartAfterChange) {
        Open();
        Start();
    }
}

// Resets and closes the device, taking back and releasing every header and the ring. A
// refused step does not end it: the rest still runs, so everything that is safe to release
// is released, and the first refusal is returned (0 when all went well). Whatever the driver
// may still touch is kept: a header that would not unprepare until the device is closed, and
// the ring as long as the device stays open. The control block is never freed here.
MMRESULT TMidiInput::ShutDevice() {
    MMRESULT first = mm::midiInReset(FMIDIHandle);
    FError = Code16(first);
    MMRESULT released = ReleaseSysexBuffers();
    if (first == MMSYSERR_NOERROR) first = released;
    MMRESULT closed = mm::midiInClose(FMIDIHandle);
    FError = Code16(closed);
    if (closed != MMSYSERR_NOERROR) return first != MMSYSERR_NOERROR ? first : closed;
    FMIDIHandle = nullptr;
    MidiHdrs.clear();  // the closed device holds none of them now
    CircularBufferDestroy(PBuffer);
    PBuffer = nullptr;
    return first;
}

void TMidiInput::UndoOpen() noexcept {
    if (FMIDIHandle) ShutDevice();  // its results land in FError; the first error goes on
    if (FMIDIHandle) return;        // still open: Close or the destructor tries again
    MidiHdrs.clear();
    CircularBufferDestroy(PBuffer);
    PBuffer = nullptr;
    MidiCtlInfoDestroy(PCtlInfo);
    PCtlInfo = nullptr;
}

// ---- system-exclusive buffers

void TMidiInput::CreateSysexBuffers() {
    if (FSysexBufferCount == 0 || FSysexBufferSize == 0 || !FMIDIHandle) return;
    MidiHdrs.clear();
    MidiHdrs.reserve(FSysexBufferCount);
    for (unsigned i = 0; i < FSysexBufferCount; ++i) {
        std::unique_ptr<TMyMidiHdr> header;
        try {
            header = std::make_unique<TMyMidiHdr>(FSysexBufferSize);
        } catch (const EOutOfMemory&) {
            Raise(MMSYSERR_NOMEM);
        }
        header->hdrPointer->dwUser = reinterpret_cast<DWORD_PTR>(header.get());
        // A header refused here is not listed yet; the unique_ptr frees it.
        Check(mm::midiInPrepareHeader(FMIDIHandle, header->hdrPointer, sizeof(MIDIHDR)));
        MidiHdrs.push_back(std::move(header));
    }
}

void TMidiInput::AddSysexBuffers() {
    for (auto& header : MidiHdrs)
        Check(mm::midiInAddBuffer(FMIDIHandle, header->hdrPointer, sizeof(MIDIHDR)));
}

// Frees every header that unprepares; one that is refused may still be the driver's and is
// kept until the device is closed. Returns the first refusal.
MMRESULT TMidiInput::ReleaseSysexBuffers() {
    MMRESULT first = MMSYSERR_NOERROR;
    for (auto& header : MidiHdrs) {
        MMRESULT result =
            mm::midiInUnprepareHeader(FMIDIHandle, header->hdrPointer, sizeof(MIDIHDR));
        FError = Code16(result);
        if (result == MMSYSERR_NOERROR)
            header.reset();
        else if (first == MMSYSERR_NOERROR)
            first = result;
    }
    std::erase_if(MidiHdrs, [](const auto& header) { return !header; });
    return first;
}

// ---- reading input

std::unique_ptr<TMyMidiEvent> TMidiInput::GetMidiEvent() {
    if (FState != misOpen) return nullptr;
    TMidiBufferItem item;
    if (!CircularBufferPeek(PBuffer, item)) return nullptr;
    auto event = std::make_unique<TMyMidiEvent>();
    event->Time = item.timestamp + FTimeOffset;
    if (!item.sysex) {
        event->MidiMessage = static_cast<std::uint8_t>(item.data);
        event->Data1 = static_cast<std::uint8_t>(item.data >> 8);
        event->Data2 = static_cast<std::uint8_t>(item.data >> 16);
    } else {
        PMidiHdr header = item.sysex;
        event->MidiMessage = 0xF0;
        const DWORD recorded = header->dwBytesRecorded;
        event->SysexLength = static_cast<std::uint16_t>(recorded);
        if (recorded > 0) {
            event->Sysex = std::make_unique_for_overwrite<std::uint8_t[]>(recorded);
            std::memcpy(event->Sysex.get(), header->lpData, recorded);
            header->dwBytesRecorded = 0;
        }
        MMRESULT result = mm::midiInPrepareHeader(FMIDIHandle, header, sizeof(MIDIHDR));
        if (result == MMSYSERR_NOERROR)
            result = mm::midiInAddBuffer(FMIDIHandle, header, sizeof(MIDIHDR));
        FError = Code16(result);
        if (result != MMSYSERR_NOERROR) {
            // The driver did not take the buffer back, so it is still ours: keep its bytes for
            // the next call, which takes the same entry again.
            header->dwBytesRecorded = recorded;
            Raise(result);
        }
    }
    CircularBufferDrop(PBuffer);
    return event;
}

std::uint16_t TMidiInput::MessageCount() const {
    if (FState != misOpen) return 0;
    return PBuffer->EventCount.load(std::memory_order_acquire);
}

void TMidiInput::FlushQueue() {
    while (MessageCount() > 0) GetMidiEvent();
}

void TMidiInput::MidiInput(TMessage& AMessage) {
    AMessage.Result = 0;
    switch (AMessage.Msg) {
        case WM_QUERYENDSESSION:
            AMessage.Result = 1;  // consent to end the session
            break;
        case kNoticeInput:
            if (OnMidiInput && FState == misOpen && MessageCount() > 0) OnMidiInput(this);
            CatchUpLostNotices();
            break;
        case kNoticeOverflow:
            if (OnOverflow && FState == misOpen) OnOverflow(this);
            RequeueParkedHeaders();
            CatchUpLostNotices();
            break;
        default:
            break;
    }
}

void TMidiInput::CatchUpLostNotices() {
    // Notices the driver thread could not post because the window's queue was full: each
    // stands for an entry still held or a message lost, so announce them now. One at a time,
    // so a handler that raises leaves the rest counted for the next notice.
    if (!PCtlInfo) return;
    while (PCtlInfo->LostOverflowNotices.load(std::memory_order_acquire) > 0) {
        PCtlInfo->LostOverflowNotices.fetch_sub(1, std::memory_order_relaxed);
        if (OnOverflow && FState == misOpen) OnOverflow(this);
        RequeueParkedHeaders();
    }
    while (PCtlInfo->LostInputNotices.load(std::memory_order_acquire) > 0) {
        PCtlInfo->LostInputNotices.fetch_sub(1, std::memory_order_relaxed);
        if (OnMidiInput && FState == misOpen && MessageCount() > 0) OnMidiInput(this);
    }
}

// Gives the headers a full buffer refused back to the driver, empty. One the driver will not
// take stays with us (and is released at close); its refusal is raised.
void TMidiInput::RequeueParkedHeaders() {
    if (FState != misOpen || !PCtlInfo) return;
    if (PCtlInfo->ParkedCount.load(std::memory_order_acquire) == 0) return;
    MMRESULT first = MMSYSERR_NOERROR;
    for (auto& slot : PCtlInfo->ParkedHeaders) {
        PMidiHdr header = slot.exchange(nullptr, std::memory_order_acquire);
        if (!header) continue;
        PCtlInfo->ParkedCount.fetch_sub(1, std::memory_order_relaxed);
        header->dwBytesRecorded = 0;
        MMRESULT result = mm::midiInPrepareHeader(FMIDIHandle, header, sizeof(MIDIHDR));
        if (result == MMSYSERR_NOERROR)
            result = mm::midiInAddBuffer(FMIDIHandle, header, sizeof(MIDIHDR));
        FError = Code16(result);
        if (result != MMSYSERR_NOERROR && first == MMSYSERR_NOERROR) first = result;
    }
    if (first != MMSYSERR_NOERROR) {
        FError = Code16(first);
        Raise(first);
    }
}

std::uint64_t TMidiInput::TakeLostBytes() {
    if (!PCtlInfo) return 0;
    return PCtlInfo->LostBytes.exchange(0, std::memory_order_relaxed);
}

bool TMidiInput::TakeLossUncounted() {
    if (!PCtlInfo) return false;
    return PCtlInfo->LossUncounted.exchange(false, std::memory_order_relaxed);
}

TMidiInput::HiddenCounts TMidiInput::TakeHiddenCounts() {
    if (!PCtlInfo) return {};
    return {PCtlInfo->HiddenClocks.exchange(0, std::memory_order_relaxed),
            PCtlInfo->HiddenActiveSensing.exchange(0, std::memory_order_relaxed)};
}
