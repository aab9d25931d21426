// The real MIDI device services on Linux: other programs' ALSA sequencer ports and JACK MIDI
// ports, both through sequencer and JACK clients of our own, as numbered devices. The program makes
// one at start-up and keeps it current for its whole life:
//
//     LinuxMidiServices services;
//     ScopedMidiServices use(services);
//
// Inputs are the ports we can read (ALSA ports that can be read, JACK output ports), outputs
// the ports we can write to; our own ports are never listed. A device's name is its port's,
// cut in the middle to the record's 31 characters (ALSA's carry the client:port numbers at
// the end, which stay). A system that is not there (no
// /dev/snd, no JACK server) contributes no device and prints nothing.
//
// Device numbers follow the port list taken by the last count call; an open finds its port
// again by name and answers MMSYSERR_BADDEVICEID when it is gone. The output mapper
// (MIDI_MAPPER) always answers its capabilities and opens the first output there is.
//
// Input follows the MIDI rules of MidiWireInput: a sender's malformed or cut-off messages are
// delivered as damaged blocks (MIM_LONGERROR) holding exactly their bytes, and bytes that no
// queued header can take are counted and reported (kMimDataLost). Output sends every message's
// bytes unchanged, and joins the pieces of one system-exclusive message into one event
// (MidiOutputJoin).
//
// No call waits on a JACK server without a bound (one that hangs, stopped with SIGSTOP, holds
// every request made to it): counting and capabilities read the server's shared memory; close
// and reset never ask the server anything; open waits at most 2 s
// (JackMidiClient::kAnswerWait) and answers MIDIERR_NOTREADY after that, at once while the
// server stays stuck; sending waits for room at most 200 ms (MIDIERR_NOTREADY), and a server
// that went away answers MIDIERR_NODEVICE. A JACK connection carries data only once the server
// runs the graph that has it: midiInStart and the first send after an open wait for that (at
// most 250 ms).
//
// Every call comes from the main thread. The driver callback runs on the system's thread for
// input (JACK's real-time thread, our ALSA reader thread), and on a thread of ours for MOM_DONE;
// after midiInStop, midiInReset, midiInClose, midiOutReset or midiOutClose return, it is not
// called again for what they ended (apart from the MIM_CLOSE/MOM_CLOSE of the close itself).
#pragma once

#include <memory>
#include <string>

#include "platform/MidiServices.h"

namespace traqueta {

class LinuxMidiServices : public MidiServices {
public:
    // `clientName` is the start of the client names other programs see; our process id is
    // added so that our own ports can be told from everybody else's.
    explicit LinuxMidiServices(const std::string& clientName = "traqueta");
    // Devices still open are closed without callbacks; blocks not yet handed back stay so.
    ~LinuxMidiServices() override;
    LinuxMidiServices(const LinuxMidiServices&) = delete;
    LinuxMidiServices& operator=(const LinuxMidiServices&) = delete;

    // The name our clients carry (JACK may add "-01", "-02" ...).
    const std::string& ClientName() const;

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
    // The port's whole name ("client:port", for ALSA with " c:p"), which the record cuts.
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

    // Our wording for each result code, or nullptr for a number that is no result code.
    static const char* ErrorText(MMRESULT code);

    // The product name the mapper reports.
    static constexpr const char* kMapperName = "MIDI Mapper";

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace traqueta
