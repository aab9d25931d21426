#include "midi/MidiOut.h"

#include <cstring>
#include <functional>

#include "midi/MidiCallback.h"
#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "platform/ShortMessage.h"
#include "platform/WideText.h"

namespace {

constexpr UINT kHeaderSize = sizeof(MIDIHDR);
constexpr std::uint8_t kSysexStatus = 0xF0;

struct ContextText {
    TMidiOutErrorContext context;
    MMRESULT code;
    const char* text;
};

constexpr ContextText kContextTexts[] = {
    {ecCaching, MMSYSERR_INVALHANDLE, "(Caching) The specified device handle is invalid."},
    {ecCaching, MMSYSERR_NOMEM,
     "(Caching) The device does not have enough memory to cache all of the requested patches."},
    {ecCaching, MMSYSERR_NOTSUPPORTED,
     "(Caching) The specified device does not support patch caching."},
    {ecCaching, MMSYSERR_INVALFLAG, "(Caching) The flag specified by wFlags is invalid."},
    {ecCaching, MMSYSERR_INVALPARAM, "(Caching) The array pointed to by lpPatchArray is invalid."},
    {ecShortMsg, MMSYSERR_INVALHANDLE, "(Short Msg) The specified device handle is invalid."},
    {ecShortMsg, MIDIERR_NOTREADY, "(Short Msg) The hardware is busy with other data."},
    {ecShortMsg, MIDIERR_BADOPENMODE,
     "(Short Msg) The application sent a message without a status byte to a stream handle."},
    {ecLongMsg, MMSYSERR_INVALHANDLE, "(Long Msg) The specified device handle is invalid."},
    {ecLongMsg, MMSYSERR_INVALPARAM, "(Long Msg) The specified pointer or structure is invalid."},
    {ecLongMsg, MIDIERR_UNPREPARED,
     "(Long Msg) The buffer pointed to by lpMidiOutHdr has not been prepared."},
    {ecLongMsg, MIDIERR_NOTREADY, "(Long Msg) The hardware is busy with other data."},
    {ecPrepHeader, MMSYSERR_INVALHANDLE, "(Prep Header) The specified device handle is invalid."},
    {ecPrepHeader, MMSYSERR_NOMEM,
     "(Prep Header) The system is unable to allocate or lock memory."},
    {ecPrepHeader, MMSYSERR_INVALPARAM,
     "(Prep Header) The specified address is invalid or the given stream buffer is greater than "
     "64K."},
};

std::string TechnologyName(OutPortTech Value) {
    // Devices report codes past the named ones; a caller may pass them back.
    if (Value < OutPortTechNames.size()) return OutPortTechNames[Value];
    return std::to_string(static_cast<unsigned>(Value));
}

}  // namespace

TMidiOutput::TMidiOutput(TComponent* AOwner) : TMidiIO(AOwner) {
    FState = mosClosed;
    FNumDevs = static_cast<std::uint16_t>(mm::midiOutGetNumDevs());
    FUseFullReset = false;
    Handle = AllocateHWnd([this](TMessage& m) { MidiOutputMessage(m); });
}

TMidiOutput::~TMidiOutput() {
    ShutDownForDestroy();
    DeallocateHWnd(Handle);  // completion notices still queued for it are dropped
}

void TMidiOutput::ShutDownForDestroy() noexcept {
    bool blocksReturned = true;
    if (FState == mosOpen && !SentBlocks.empty()) {
        // A driver refuses to close while it holds blocks, and their notices would die with
        // the window: take every block back now, whatever FullResetOnClose says.
        FError = mm::midiOutReset(FMIDIHandle);
        blocksReturned = FError == MMSYSERR_NOERROR;
        if (blocksReturned)
            for (auto& [header, block] : SentBlocks)
                mm::midiOutUnprepareHeader(FMIDIHandle, header, kHeaderSize);
    }
    if (FState == mosOpen) {
        try {
            Close();
        } catch (...) {
            // Nobody to tell from a destructor; what the driver may still use is kept below.
        }
    }
    if (FState == mosOpen) {
        // The device would not close, so its driver may still call back with the control
        // block, and still hold the blocks unless the reset gave them back. Leaking them is
        // the only safe choice.
        if (!blocksReturned)
            for (auto& [header, block] : SentBlocks) static_cast<void>(block.release());
        SentBlocks.clear();
        return;
    }
    SentBlocks.clear();  // a closed device holds none of them
    MidiCtlInfoDestroy(PCtlInfo);
    PCtlInfo = nullptr;
}

DWORD TMidiOutput::DeviceCount() {
    FNumDevs = static_cast<std::uint16_t>(mm::midiOutGetNumDevs());
    return FNumDevs;
}

// ---- errors

void TMidiOutput::DriverErrorText(DWORD Code, std::string& Text) const {
    WCHAR buffer[MAXERRORLENGTH] = {};
    if (mm::midiOutGetErrorTextW(Code, buffer, MAXERRORLENGTH) == MMSYSERR_NOERROR)
        Text = WideToUtf8(buffer, MAXERRORLENGTH);
    else
        Text = "Specified error number is out of range";
}

void TMidiOutput::OutputErrorText(DWORD Code, TMidiOutErrorContext Context,
                                  std::string& Text) const {
    for (const ContextText& entry : kContextTexts) {
        if (entry.context == Context && entry.code == Code) {
            Text = entry.text;
            return;
        }
    }
    DriverErrorText(Code, Text);
}

void TMidiOutput::Raise(MMRESULT Code, TMidiOutErrorContext Context) const {
    std::string text;
    OutputErrorText(Code, Context, text);
    throw EMidiOutputError(text);
}

void TMidiOutput::Check(MMRESULT Result, TMidiOutErrorContext Context) {
    FError = Result;
    if (Result != MMSYSERR_NOERROR) Raise(Result, Context);
}

// Volume and driver messages address the device by number, which the platform takes in the
// handle's place.
HMIDIOUT TMidiOutput::DeviceAddress() const {
    return reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(FDeviceID));
}

// ---- device selection

void TMidiOutput::SetDeviceID(DWORD Value) {
    if (FState == mosOpen) throw EMidiOutputError("Change to DeviceID while device was open");
    if (Value >= mm::midiOutGetNumDevs() && Value != MIDI_MAPPER)
        throw EMidiOutputError("Invalid device ID");
    FDeviceID = Value;
    MIDIOUTCAPSW caps{};
    Check(mm::midiOutGetDevCapsW(Value, &caps, sizeof(caps)), ecDriver);
    FMID = caps.wMid;
    FPID = caps.wPid;
    FProductName = WideToUtf8(caps.szPname, MAXPNAMELEN);
    FDriverVersion = caps.vDriverVersion;
    FTechnology = static_cast<OutPortTech>(caps.wTechnology & 0xFF);
    FVoices = caps.wVoices;
    FNotes = caps.wNotes;
    FChannelMask = caps.wChannelMask;
    FSupport = caps.dwSupport;
    if (OnDeviceChanged) OnDeviceChanged(this);
}

namespace {

// Queries the mapper and then devices 0 to N-1 until `matches` accepts one; returns its
// number, or N when none does. A refused query raises through `check`.
UINT SearchDevices(const std::function<bool(const MIDIOUTCAPSW&)>& matches,
                   const std::function<void(MMRESULT)>& check) {
    const UINT count = mm::midiOutGetNumDevs();
    UINT device = MIDI_MAPPER;
    for (UINT queried = 0; queried <= count; ++queried, ++device) {
        MIDIOUTCAPSW caps{};
        check(mm::midiOutGetDevCapsW(device, &caps, sizeof(caps)));
        if (matches(caps)) break;
    }
    return device;  // past the last device the count wrapped from the mapper's number to N
}

}  // namespace

void TMidiOutput::SetProductName(const std::string& Value) {
    if (FState == mosOpen) throw EMidiOutputError("Change to ProductName while device was open");
    // A stored layout's name must not pick a device while the layout is being read.
    if (IsLoading()) return;
    UINT device = SearchDevices(
        [&](const MIDIOUTCAPSW& caps) {
            if (WideToUtf8(caps.szPname, MAXPNAMELEN) != Value) return false;
            FProductName = Value;
            return true;
        },
        [this](MMRESULT result) { Check(result, ecDriver); });
    if (FProductName != Value)
        throw EMidiOutputError("MIDI output Device " + Value + " not installed");
    SetDeviceID(device);
}

void TMidiOutput::SetTechnology(OutPortTech Value) {
    if (FState == mosOpen)
        throw EMidiOutputError("Change to Product Technology while device was open");
    UINT device = SearchDevices(
        [&](const MIDIOUTCAPSW& caps) {
            if ((caps.wTechnology & 0xFF) != Value) return false;
            FTechnology = Value;
            return true;
        },
        [this](MMRESULT result) { Check(result, ecDriver); });
    if (FTechnology != Value)
        throw EMidiOutputError("MIDI output technology " + TechnologyName(Value) +
                               " not installed");
    SetDeviceID(device);
}

TFeatureSet TMidiOutput::SupportedFeatures() const {
    TFeatureSet features;
    if (FSupport & MIDICAPS_CACHE) features.Include(ftCaching);
    if (FSupport & MIDICAPS_STREAM) features.Include(ftStreaming);
    if (FSupport & MIDICAPS_VOLUME) features.Include(ftVolume);
    if (FSupport & MIDICAPS_LRVOLUME) features.Include(ftStereoVolume);
    return features;
}

// ---- life cycle

bool TMidiOutput::Open() {
    // Opening again would orphan the open handle, and a refusal would free the control block
    // under the driver that still uses it.
    if (FState == mosOpen) return true;
    if (!PCtlInfo) {
        PCtlInfo = MidiCtlInfoCreate();
        if (!PCtlInfo) return false;
    }
    // Written before the platform open, which publishes it to the driver's thread.
    PCtlInfo->hWindow = Handle;
    HMIDIOUT handle = nullptr;
    FError = mm::midiOutOpen(&handle, FDeviceID, reinterpret_cast<DWORD_PTR>(&MidiDriverCallback),
                             reinterpret_cast<DWORD_PTR>(PCtlInfo), CALLBACK_FUNCTION);
    if (FError != MMSYSERR_NOERROR) {
        MidiCtlInfoDestroy(PCtlInfo);
        PCtlInfo = nullptr;
        return false;
    }
    FMIDIHandle = handle;
    FState = mosOpen;
    return true;
}

bool TMidiOutput::Close() {
    bool closed = false;
    if (FState == mosOpen) {
        // A refusal leaves the device open with its handle, so Close can be tried again.
        if (FUseFullReset) Check(mm::midiOutReset(FMIDIHandle), ecDriver);
        Check(mm::midiOutClose(FMIDIHandle), ecDriver);
        closed = true;
    }
    FMIDIHandle = nullptr;
    FState = mosClosed;
    return closed;
}

bool TMidiOutput::ChangeDevice(DWORD NewDeviceID, bool OpenAfterChange) {
    if (FState != mosClosed) Close();
    if (FState != mosClosed) return false;
    SetDeviceID(NewDeviceID);
    return OpenAfterChange && Open();
}

// ---- sending

void TMidiOutput::PutShort(std::uint8_t MidiMessage, std::uint8_t Data1, std::uint8_t Data2) {
    if (FState != mosOpen) throw EMidiOutputError("(Short Msg) Device not opened.");
    const DWORD packed = traqueta::PackShortMessage(MidiMessage, Data1, Data2);
    FError = mm::midiOutShortMsg(FMIDIHandle, packed);
    if (FError != MMSYSERR_NOERROR) [[unlikely]]
        Raise(FError, ecShortMsg);
}

void TMidiOutput::PutLong(const void* TheSysex, std::uint16_t msgLength) {
    if (FState != mosOpen) throw EMidiOutputError("(Long Msg) Device not opened.");
    // An empty block has no header to send; the driver would only refuse it.
    if (msgLength == 0) return;
    std::unique_ptr<TMyMidiHdr> block;
    try {
        block = std::make_unique<TMyMidiHdr>(msgLength);
    } catch (const EOutOfMemory&) {
        Raise(MMSYSERR_NOMEM, ecPrepHeader);
    }
    PMidiHdr header = block->hdrPointer;
    std::memcpy(block->sysexPointer, TheSysex, msgLength);
    header->dwUser = reinterpret_cast<DWORD_PTR>(block.get());

    Check(mm::midiOutPrepareHeader(FMIDIHandle, header, kHeaderSize), ecPrepHeader);
    // Listed before the send, so that nothing can fail once the driver holds the block.
    SentBlocks.emplace(header, std::move(block));
    FError = mm::midiOutLongMsg(FMIDIHandle, header, kHeaderSize);
    if (FError != MMSYSERR_NOERROR) {
        const MMRESULT refused = FError;
        mm::midiOutUnprepareHeader(FMIDIHandle, header, kHeaderSize);
        SentBlocks.erase(header);
        Raise(refused, ecLongMsg);
    }
}

void TMidiOutput::PutMidiEvent(const TMyMidiEvent& theEvent) {
    if (FState != mosOpen) throw EMidiOutputError("MIDI Output device not open");
    if (theEvent.Sysex) {
        PutLong(theEvent.Sysex.get(), theEvent.SysexLength);
    } else if (theEvent.MidiMessage != kSysexStatus) {
        PutShort(theEvent.MidiMessage, theEvent.Data1, theEvent.Data2);
    }
    // A system-exclusive event without bytes (an input buffer that came back empty) is not
    // sent: a lone 0xF0 would leave the receiver waiting for the end of a block that never
    // comes, swallowing what follows.
}

void TMidiOutput::MidiOutputMessage(TMessage& AMessage) {
    if (AMessage.Msg != kNoticeOutputDone) return;
    const auto header = reinterpret_cast<PMidiHdr>(AMessage.LParam);
    auto sent = SentBlocks.find(header);
    if (sent == SentBlocks.end()) return;  // not ours, or released already
    // The result is not stored: the device may be closed by now, and the block is done with
    // all the same. Only a driver that says it still plays the block keeps it.
    if (mm::midiOutUnprepareHeader(FMIDIHandle, header, kHeaderSize) == MIDIERR_STILLPLAYING)
        return;
    SentBlocks.erase(sent);
    if (OnMidiOutput) OnMidiOutput(this);
}

// ---- channel messages

void TMidiOutput::NoteOff(std::uint8_t Channel, std::uint8_t Note, std::uint8_t Dynamics) {
    PutShort(0x80 | (Channel & 0x0F), Note, Dynamics);
}

void TMidiOutput::NoteOn(std::uint8_t Channel, std::uint8_t Note, std::uint8_t Dynamics) {
    PutShort(0x90 | (Channel & 0x0F), Note, Dynamics);
}

void TMidiOutput::NoteAftertouch(std::uint8_t Channel, std::uint8_t Note,
                                 std::uint8_t NewDynamics) {
    PutShort(0xA0 | (Channel & 0x0F), Note, NewDynamics);
}

void TMidiOutput::ControllerChange(std::uint8_t Channel, std::uint8_t NewController,
                                   std::uint8_t Value) {
    PutShort(0xB0 | (Channel & 0x0F), NewController, Value);
}

void TMidiOutput::ProgramChange(std::uint8_t Channel, std::uint8_t NewProgram) {
    PutShort(0xC0 | (Channel & 0x0F), NewProgram, 0);
}

void TMidiOutput::ChangeInstrument(std::uint8_t Channel, TGMInstrumentPatch NewInstrument) {
    ProgramChange(Channel, static_cast<std::uint8_t>(NewInstrument));
}

void TMidiOutput::ChannelAftertouch(std::uint8_t Channel, std::uint8_t NewDynamics) {
    PutShort(0xD0 | (Channel & 0x0F), NewDynamics, 0);
}

// ---- driver pass-through, volume and caching

DWORD TMidiOutput::DriverMidiMessage(DWORD Msg, DWORD dw1, DWORD dw2) {
    return mm::midiOutMessage(DeviceAddress(), Msg, dw1, dw2);
}

void TMidiOutput::GetVolume(std::uint16_t& Left, std::uint16_t& Right) {
    DWORD volume = 0;
    Check(mm::midiOutGetVolume(DeviceAddress(), &volume), ecDriver);
    Left = static_cast<std::uint16_t>(volume);
    Right = SupportsStereoVolumeControl() ? static_cast<std::uint16_t>(volume >> 16) : Left;
}

void TMidiOutput::GetVolume(std::uint16_t& MonoVolume) {
    std::uint16_t right;
    GetVolume(MonoVolume, right);
}

std::uint16_t TMidiOutput::GetVolume() {
    std::uint16_t mono;
    GetVolume(mono);
    return mono;
}

void TMidiOutput::SetVolume(std::uint16_t Left, std::uint16_t Right) {
    if (!SupportsStereoVolumeControl()) Right = Left;
    Check(mm::midiOutSetVolume(DeviceAddress(), (DWORD{Right} << 16) | Left), ecDriver);
}

void TMidiOutput::SetVolume(std::uint16_t MonoVolume) { SetVolume(MonoVolume, MonoVolume); }

bool TMidiOutput::CachePatches(DWORD Bank, TKeyPatchArray& PatchArray, std::uint8_t OperationFlag) {
    FError = mm::midiOutCachePatches(FMIDIHandle, Bank, PatchArray.data(), OperationFlag);
    return FError == MMSYSERR_NOERROR;
}

bool TMidiOutput::CacheDrumPatches(DWORD Patch, TKeyPatchArray& KeyArray,
                                   std::uint8_t OperationFlag) {
    FError = mm::midiOutCacheDrumPatches(FMIDIHandle, Patch, KeyArray.data(), OperationFlag);
    return FError == MMSYSERR_NOERROR;
}
