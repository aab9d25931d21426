// The vocabulary shared by the MIDI components and the application: the component base,
// one MIDI message or system-exclusive block (`TMyMidiEvent`), the owner of one driver
// message header (`TMyMidiHdr`) and the enumerations and sets of the components' interfaces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/Component.h"
#include "platform/MmSystem.h"

// Base of the input and output components.
class TMidiIO : public TComponent {
public:
    using TComponent::TComponent;
    virtual DWORD DeviceCount() = 0;
};

// One MIDI message, or one system-exclusive block when `Sysex` holds bytes. A new event has
// every field zero or empty. Whoever obtains an event owns it.
class TMyMidiEvent : public TPersistent {
public:
    std::uint8_t MidiMessage = 0;  // status byte; 0xF0 for a system-exclusive block
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
    std::uint32_t Time = 0;                 // milliseconds since the input device was started
    std::uint16_t SysexLength = 0;          // bytes in Sysex
    std::unique_ptr<std::uint8_t[]> Sysex;  // exactly SysexLength bytes, no terminator
};

// Owns one driver message header and its data block, both in shared locked blocks so the
// driver may write them while the main thread runs. The header's lpData is the data block
// and its dwBufferLength the block's size; the users store the owner in dwUser.
class TMyMidiHdr : public TObject {
public:
    // A BufferSize of 0 makes an object that owns nothing. Raises EOutOfMemory, after
    // releasing what it got, when a block cannot be had.
    explicit TMyMidiHdr(std::uint16_t BufferSize);
    ~TMyMidiHdr() override;

    HGLOBAL hdrHandle = 0;
    PMidiHdr hdrPointer = nullptr;
    HGLOBAL sysexHandle = 0;
    void* sysexPointer = nullptr;

private:
    void Release();
};

// An optional capability of an output device; a TFeatureSet holds bit n for ordinal n.
enum TFeature : std::uint8_t { ftCaching = 0, ftStreaming = 1, ftVolume = 2, ftStereoVolume = 3 };

// A repeated one-byte system message the input can drop before it is buffered:
// msgActiveSensing is 0xFE, msgMidiTimeCode is Timing Clock 0xF8.
enum TMidiMsg : std::uint8_t { msgActiveSensing = 0, msgMidiTimeCode = 1 };

// A one-byte set of an enumeration: bit n stands for the member of ordinal n.
template <typename E>
class TByteSet {
public:
    constexpr TByteSet() = default;
    constexpr TByteSet(std::initializer_list<E> members) {
        for (E m : members) bits_ |= bit(m);
    }
    constexpr bool Contains(E m) const { return (bits_ & bit(m)) != 0; }
    constexpr void Include(E m) { bits_ |= bit(m); }
    constexpr void Exclude(E m) { bits_ &= static_cast<std::uint8_t>(~bit(m)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint8_t Bits() const { return bits_; }
    friend constexpr bool operator==(TByteSet a, TByteSet b) { return a.bits_ == b.bits_; }

private:
    static constexpr std::uint8_t bit(E m) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(m));
    }
    std::uint8_t bits_ = 0;
};

using TFeatureSet = TByteSet<TFeature>;
using TMidiMsgFilter = TByteSet<TMidiMsg>;
static_assert(sizeof(TFeatureSet) == 1 && sizeof(TMidiMsgFilter) == 1);

// The General MIDI Level 1 programs; an ordinal is the program number of a Program Change.
// Laid out by hand: four programs to a row, two rows to each family of eight.
// clang-format off
enum TGMInstrumentPatch : std::uint8_t {
    gmiAcousticGrandPiano, gmiBrightAcousticPiano, gmiElectricGrandPiano, gmiHonkyTonkPiano,
    gmiElectricPiano1, gmiElectricPiano2, gmiHarpsichord, gmiClavi,
    gmiCelesta, gmiGlockenspiel, gmiMusicBox, gmiVibraphone,
    gmiMarimba, gmiXylophone, gmiTubularBells, gmiDulcimer,
    gmiDrawbarOrgan, gmiPercussiveOrgan, gmiRockOrgan, gmiChurchOrgan,
    gmiReedOrgan, gmiAccordion, gmiHarmonica, gmiTangoAccordion,
    gmiAcousticGuitarNylon, gmiAcousticGuitarSteel, gmiElectricGuitarJazz, gmiElectricGuitarClean,
    gmiElectricGuitarMuted, gmiOverdrivenGuitar, gmiDistortionGuitar, gmiGuitarHarmonics,
    gmiAcousticBass, gmiElectricBassFinger, gmiElectricBassPick, gmiFretlessBass,
    gmiSlapBass1, gmiSlapBass2, gmiSynthBass1, gmiSynthBass2,
    gmiViolin, gmiViola, gmiCello, gmiContrabass,
    gmiTremoloStrings, gmiPizzicatoStrings, gmiOrchestralHarp, gmiTimpani,
    gmiStringEnsemble1, gmiStringEnsemble2, gmiSynthStrings1, gmiSynthString2,
    gmiChoirAahs, gmiVoiceOohs, gmiSynthVoice, gmiOrchestraHit,
    gmiTrumpet, gmiTrobone, gmiTuba, gmiMutedTrumpet,
    gmiFrenchHorn, gmiBrassSection, gmiSynthBrass1, gmiSynthBrass2,
    gmiSopranoSax, gmiAltoSax, gmiTenorSax, gmiBaritoneSax,
    gmiOboe, gmiEnglishHorn, gmiBassoon, gmiClarinet,
    gmiPiccolo, gmiFlute, gmiRecorder, gmiPanFlute,
    gmiBlownBottle, gmiShakuhachi, gmiWhistle, gmiOcarina,
    gmiLead1Square, gmiLead2Sawtooth, gmiLead3Calliope, gmiLead4Chiff,
    gmiLead5Charang, gmiLead6Voice, gmiLead7Fifths, gmiLead8BassAndLead,
    gmiPad1NewAge, gmiPad2Warm, gmiPad3Polysynth, gmiPad4Choir,
    gmiPad5Bowed, gmiPad6Metallic, gmiPad7Halo, gmiPad8Sweep,
    gmiFX1Rain, gmiFX2Soundtrack, gmiFX3Crystal, gmiFX4Atmosphere,
    gmiFX5Brightness, gmiFX6Goblins, gmiFX7Echoes, gmiFX8SciFi,
    gmiSitar, gmiBanjo, gmiShamisen, gmiKoto,
    gmiKalimba, gmiBagPipe, gmiFiddle, gmiShania,
    gmiTinkleBell, gmiAgogo, gmiSteelDrums, gmiWoodblock,
    gmiTaikoDrum, gmiMelodicTom, gmiSynthDrum, gmiReverseCymbal,
    gmiGuitarFretNoise, gmiBreathNoise, gmiSeashore, gmiBirdTweet,
    gmiTelephoneRing, gmiHelicopter, gmiApplause, gmiGunshot,
};
// clang-format on
static_assert(gmiGunshot == 127);
