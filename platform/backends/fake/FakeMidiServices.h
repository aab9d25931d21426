// Scriptable MIDI device services for tests and benchmarks.
//
// Devices are configured in code. Every call is logged in order and any call can be told to
// refuse with a chosen code. Like a real driver, the fake calls the driver callback from a
// thread of its own: it delivers short messages with time stamps, fills the queued
// system-exclusive headers in order (a block longer than one buffer continues in the next;
// with no header queued the rest of the block is dropped and reported as kMimDataLost),
// returns every queued input header on reset, and answers each long output message with
// MOM_DONE. Output records every short and long message sent.
//
// Configuration, scripting and inspection run on the test's main thread; `InjectShort` may
// also be called from any one producer thread. After midiInStop/midiInReset/midiInClose/
// midiOutReset/midiOutClose return, the callback is never called again for what they ended
// (apart from the MIM_CLOSE/MOM_CLOSE that close itself sends): they wait for a callback in
// flight on that device, and input queued by SendShort/SendSysex before them is dropped.
//
// The callback is never called with the fake's lock held, so it may call back into the fake
// (hand a header back with midiInAddBuffer, even reset or close its own device) without
// deadlock. It must not wait for another thread that is inside one of the calls above for the
// same device. MIM_OPEN/MOM_OPEN, MIM_CLOSE/MOM_CLOSE and the headers returned by a reset are
// delivered on the calling thread, before the call returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MidiServices.h"

namespace traqueta {

class FakeMidiServices : public MidiServices {
public:
    struct InputDevice {
        std::string name;  // UTF-8; reported as UTF-16 in the caps, cut to 31 characters
        WORD mid = 1;
        WORD pid = 1;
        MMVERSION driverVersion = 0x0100;
        DWORD support = 0;
    };
    struct OutputDevice {
        std::string name;
        WORD mid = 1;
        WORD pid = 2;
        MMVERSION driverVersion = 0x0100;
        WORD technology = MOD_MIDIPORT;
        WORD voices = 0;
        WORD notes = 0;
        WORD channelMask = 0xFFFF;
        DWORD support = 0;
    };

    // One logged call: the function's name and its main argument (device number for calls
    // addressed by number, the header's address for header calls, the packed message for
    // midiOutShortMsg, the volume for midiOutSetVolume, the error code for the error-text
    // calls, otherwise 0). midiOutGetVolume and midiOutMessage log the value they were given,
    // a device number or a handle.
    struct Call {
        std::string name;
        DWORD_PTR arg = 0;
    };

    FakeMidiServices();
    ~FakeMidiServices() override;  // stops the driver thread; devices left open are abandoned

    // ---- configuration. Devices may be added, unplugged and plugged in again at any time
    // (but not while another thread is in InjectShort). Each has a slot, its place in the
    // order of adding, which the scripting and inspection calls below take as `device`; the
    // device numbers of the services count only the devices present, in slot order, so they
    // shift as devices come and go, as on a real system.
    void AddInput(InputDevice device);
    void AddOutput(OutputDevice device);
    // An unplugged device is neither counted nor listed nor opened. One that was open stays
    // open (close and reset still work) but delivers nothing, and sending to it answers
    // MIDIERR_NODEVICE, until it is plugged in again.
    void SetInputPresent(UINT slot, bool present);
    void SetOutputPresent(UINT slot, bool present);
    // The output mapper, device 0xFFFFFFFF: present by default. Its caps carry `name`,
    // technology MOD_MAPPER; opening it opens output 0 (fails with MMSYSERR_BADDEVICEID when
    // there is no output). When absent, every call addressed to it answers MMSYSERR_BADDEVICEID.
    void SetMapper(bool present, std::string name = "MIDI Mapper");

    // ---- refusals: the next `times` calls of `function` (e.g. "midiInOpen") return `code`
    // without doing anything else; times < 0 refuses until ClearFailures, times 0 lifts the
    // refusal. Refused calls are logged like the others. For the two count functions `code`
    // is the count they answer.
    void Fail(const std::string& function, MMRESULT code, int times = 1);
    void ClearFailures();

    // ---- call log
    std::vector<Call> Calls() const;
    std::vector<std::string> CallNames() const;
    void ClearCalls();

    // ---- input scripting. `device` is the input's slot. Queued work is done in order
    // on the driver thread; a message for a device that is not open and started is dropped
    // (as a real port drops it), and so is one that was sent before the device was last
    // started, stopped, reset or closed. A time stamp < 0 means "milliseconds since
    // midiInStart".
    void SendShort(UINT device, DWORD packedMessage, std::int64_t timestamp = -1);
    void SendSysex(UINT device, std::vector<std::uint8_t> bytes, std::int64_t timestamp = -1);
    // Calls the callback with MIM_DATA on the calling thread, at once; false when the device
    // is not open and started. For stress tests and benchmarks; one producer thread at a time.
    bool InjectShort(UINT device, DWORD packedMessage, DWORD timestamp);
    // Blocks until the driver thread has done everything queued so far. Not from a callback.
    void WaitIdle();
    // Headers currently queued with an open input device, in queue order.
    std::vector<PMidiHdr> QueuedInputHeaders(UINT device) const;

    // ---- output inspection, per output slot (the mapper records under the first output
    // present)
    std::vector<DWORD> ShortMessages(UINT device) const;
    std::vector<std::vector<std::uint8_t>> LongMessages(UINT device) const;
    // While held, long messages stay pending (no MOM_DONE) until released or reset.
    void HoldOutputDone(bool hold);
    std::size_t PendingOutputHeaders(UINT device) const;
    // Stored as given, 0xFFFFFFFF at first; not checked against the volume support bits.
    DWORD Volume(UINT device) const;
    void SetVolume(UINT device, DWORD volume);

    // ---- MidiServices
    UINT midiInGetNumDevs() override;
    MMRESULT midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic) override;
    MMRESULT midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) override;
    MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                        DWORD fdwOpen) override;
    MMRESULT midiInClose(HMIDIIN hmi) override;
    MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiInStart(HMIDIIN hmi) override;
    MMRESULT midiInStop(HMIDIIN hmi) override;
    MMRESULT midiInReset(HMIDIIN hmi) override;

    UINT midiOutGetNumDevs() override;
    MMRESULT midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc) override;
    // A device's configured name whole (the record holds its first 31 characters). Not
    // logged and never refused by a script: it is no platform call.
    MMRESULT midiInGetFullName(UINT_PTR uDeviceID, std::string& name) override;
    MMRESULT midiOutGetFullName(UINT_PTR uDeviceID, std::string& name) override;
    MMRESULT midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) override;
    MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                         DWORD_PTR dwInstance, DWORD fdwOpen) override;
    MMRESULT midiOutClose(HMIDIOUT hmo) override;
    MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) override;
    MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiOutReset(HMIDIOUT hmo) override;
    MMRESULT midiOutGetVolume(HMIDIOUT hmo, LPDWORD pdwVolume) override;
    MMRESULT midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume) override;
    MMRESULT midiOutCachePatches(HMIDIOUT hmo, UINT uBank, LPWORD pwpa, UINT fuCache) override;
    MMRESULT midiOutCacheDrumPatches(HMIDIOUT hmo, UINT uPatch, LPWORD pwkya,
                                     UINT fuCache) override;
    MMRESULT midiOutMessage(HMIDIOUT hmo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) override;

    // Our own wording for each result code, or nullptr for a code we have no text for.
    static const char* ErrorText(MMRESULT code);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace traqueta
