// The MIDI output component: selects one output device by number, product name or technology,
// opens it with the driver callback, sends short messages and system-exclusive blocks, and
// releases each block on the main thread once its driver has handed it back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "midi/MidiDefs.h"
#include "midi/MidiKeyPatchArray.h"
#include "midi/MidiType.h"
#include "platform/Component.h"
#include "platform/MmSystem.h"

enum MidiOutputState : std::uint8_t { mosOpen = 0, mosClosed = 1 };

// Ordinals equal the platform's output technology codes.
enum OutPortTech : std::uint8_t {
    opt_None = 0,
    opt_MidiPort = 1,
    opt_Synth = 2,
    opt_SQSynth = 3,
    opt_FMSynth = 4,
    opt_Mapper = 5,
};

// Which step failed, so a result code can be told in the words of that step.
enum TMidiOutErrorContext : std::uint8_t {
    ecDriver = 0,
    ecCaching = 1,
    ecShortMsg = 2,
    ecLongMsg = 3,
    ecPrepHeader = 4,
};

inline constexpr std::array<const char*, 6> OutPortTechNames = {
    "None", "MIDI Port", "Generic Synth", "Square Wave Synth", "FM Synth", "MIDI Mapper",
};

class EMidiOutputError : public Exception {
public:
    using Exception::Exception;
};

class TMidiOutput : public TMidiIO {
public:
    explicit TMidiOutput(TComponent* AOwner);
    ~TMidiOutput() override;

    DWORD DeviceCount() override;

    // Never raises; false when the driver refuses (Error() holds its code) or the control
    // block cannot be had. An open component stays as it is and answers true. This signature is
    // the design's (a bool, unlike TMidiInput::Open, which raises): kept as the design fixes it.
    virtual bool Open();
    // True when an open device was closed; false, with no driver call, when already closed. A
    // refusal of the reset or the close raises EMidiOutputError and leaves the device open, so
    // Close can be called again: the design's signature and error rule, kept as they are.
    virtual bool Close();
    virtual bool ChangeDevice(DWORD NewDeviceID, bool OpenAfterChange);
    // A system-exclusive event without bytes sends nothing.
    virtual void PutMidiEvent(const TMyMidiEvent& theEvent);
    virtual void PutShort(std::uint8_t MidiMessage, std::uint8_t Data1, std::uint8_t Data2);
    // Copies the bytes before it returns. A length of 0 sends nothing.
    virtual void PutLong(const void* TheSysex, std::uint16_t msgLength);

    void NoteOff(std::uint8_t Channel, std::uint8_t Note, std::uint8_t Dynamics);
    void NoteOn(std::uint8_t Channel, std::uint8_t Note, std::uint8_t Dynamics);
    void NoteAftertouch(std::uint8_t Channel, std::uint8_t Note, std::uint8_t NewDynamics);
    void ControllerChange(std::uint8_t Channel, std::uint8_t NewController, std::uint8_t Value);
    void ProgramChange(std::uint8_t Channel, std::uint8_t NewProgram);
    void ChangeInstrument(std::uint8_t Channel, TGMInstrumentPatch NewInstrument);
    void ChannelAftertouch(std::uint8_t Channel, std::uint8_t NewDynamics);

    DWORD DriverMidiMessage(DWORD Msg, DWORD dw1, DWORD dw2);

    std::uint16_t GetVolume();
    void GetVolume(std::uint16_t& MonoVolume);
    void GetVolume(std::uint16_t& Left, std::uint16_t& Right);
    void SetVolume(std::uint16_t Left, std::uint16_t Right);
    void SetVolume(std::uint16_t MonoVolume);

    bool CachePatches(DWORD Bank, TKeyPatchArray& PatchArray, std::uint8_t OperationFlag);
    bool CacheDrumPatches(DWORD Patch, TKeyPatchArray& KeyArray, std::uint8_t OperationFlag);

    // The hidden window's message handler.
    void MidiOutputMessage(TMessage& AMessage);

    void OutputErrorText(DWORD Code, TMidiOutErrorContext Context, std::string& Text) const;
    void DriverErrorText(DWORD Code, std::string& Text) const;

    // ---- published properties
    const std::string& ProductName() const { return FProductName; }
    void SetProductName(const std::string& Value);
    DWORD DeviceID() const { return FDeviceID; }
    void SetDeviceID(DWORD Value);
    TNotifyEvent OnMidiOutput;
    TNotifyEvent OnDeviceChanged;

    // ---- public properties
    LONG_PTR MIDIHandle() const { return reinterpret_cast<LONG_PTR>(FMIDIHandle); }
    std::uint16_t MID() const { return FMID; }
    std::uint16_t PID() const { return FPID; }
    DWORD DriverVersion() const { return FDriverVersion; }
    OutPortTech Technology() const { return FTechnology; }
    void SetTechnology(OutPortTech Value);
    std::uint16_t Voices() const { return FVoices; }
    std::uint16_t Notes() const { return FNotes; }
    std::uint16_t ChannelMask() const { return FChannelMask; }
    DWORD Support() const { return FSupport; }
    DWORD Error() const { return FError; }
    std::uint16_t NumDevs() const { return FNumDevs; }
    MidiOutputState State() const { return FState; }
    // System-exclusive blocks sent and not yet handed back by the driver.
    std::size_t BlocksInFlight() const { return SentBlocks.size(); }
    bool FullResetOnClose() const { return FUseFullReset; }
    void SetFullResetOnClose(bool Value) { FUseFullReset = Value; }
    TFeatureSet SupportedFeatures() const;
    bool SupportsCaching() const { return SupportedFeatures().Contains(ftCaching); }
    bool SupportsStreaming() const { return SupportedFeatures().Contains(ftStreaming); }
    bool SupportsVolumeControl() const { return SupportedFeatures().Contains(ftVolume); }
    bool SupportsStereoVolumeControl() const {
        return SupportedFeatures().Contains(ftStereoVolume);
    }

protected:
    HWND Handle = nullptr;
    DWORD FDeviceID = 0;
    HMIDIOUT FMIDIHandle = nullptr;
    MidiOutputState FState = mosClosed;
    PMidiCtlInfo PCtlInfo = nullptr;
    PCircularBuffer PBuffer = nullptr;  // the output side has no ring
    DWORD FError = 0;
    bool FUseFullReset = false;
    std::uint16_t FMID = 0;
    std::uint16_t FPID = 0;
    DWORD FDriverVersion = 0;
    std::string FProductName;
    OutPortTech FTechnology = opt_None;
    std::uint16_t FVoices = 0;
    std::uint16_t FNotes = 0;
    std::uint16_t FChannelMask = 0;
    DWORD FSupport = 0;
    std::uint16_t FNumDevs = 0;
    // Every block sent and not yet released, by its header's address. A block leaves only when
    // the driver no longer holds it, so a late, repeated or stray completion notice finds
    // nothing to free, and blocks whose notices die with the window are still released.
    std::unordered_map<PMidiHdr, std::unique_ptr<TMyMidiHdr>> SentBlocks;

private:
    [[noreturn]] void Raise(MMRESULT Code, TMidiOutErrorContext Context) const;
    // Stores the result in FError and raises it when it is not 0.
    void Check(MMRESULT Result, TMidiOutErrorContext Context);
    HMIDIOUT DeviceAddress() const;
    void ShutDownForDestroy() noexcept;
};
