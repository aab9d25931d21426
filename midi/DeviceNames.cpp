/*
 * Lists the MIDI inputs or outputs present at the moment of the call and maps a listed entry back
 * to its device number. Both directions share one template, which is handed the calls that count
 * devices and read their names. Entries and numbers are parallel lists, so an index in one is
 * valid in the other.
 */
#include "midi/DeviceNames.h"

#include "platform/MidiServices.h"
#include "platform/WideText.h"

namespace {

template <typename Caps, typename Count, typename Read, typename ReadFull>
PresentDevices DevicesNow(Count count, Read read, ReadFull readFull) {
    std::vector<std::string> names, fullNames;
    PresentDevices devices;
    const UINT n = count();
    for (UINT i = 0; i < n; ++i) {
        Caps caps{};
        // A device that cannot be read is left out, so positions and numbers may differ: if device
        // 1 of 0 to 2 fails, the numbers are 0 and 2, and entry 1 is device 2.
        if (read(i, &caps, static_cast<UINT>(sizeof(caps))) != MMSYSERR_NOERROR) continue;
        names.push_back(WideToUtf8(caps.szPname, MAXPNAMELEN));
        // A device that went between the two calls keeps its record's name.
        std::string full;
        if (readFull(i, full) != MMSYSERR_NOERROR || full.empty()) full = names.back();
        fullNames.push_back(std::move(full));
        devices.numbers.push_back(i);
    }
    // Gives one entry per name in the same order, which lets the full names be matched by index
    // below.
    devices.entries = EntriesOf(names);
    for (std::size_t i = 0; i < devices.entries.size(); ++i)
        devices.entries[i].fullName = std::move(fullNames[i]);
    return devices;
}

}  // namespace

std::optional<DWORD> PresentDevices::NumberOf(const DeviceEntry& entry) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == entry) return numbers[i];
    // No value means that the entry is not in this list.
    return std::nullopt;
}

const std::string& ShownName(const DeviceEntry& entry) {
    return entry.fullName.empty() ? entry.name : entry.fullName;
}

std::vector<DeviceEntry> EntriesOf(const std::vector<std::string>& names) {
    std::vector<DeviceEntry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
        unsigned before = 0;
        // Counts earlier entries of the same name to tell duplicates apart: the names A, B, A get
        // 0, 0 and 1.
        for (const DeviceEntry& e : entries) before += e.name == name;
        entries.push_back({name, before, name});
    }
    return entries;
}

PresentDevices InputDevicesNow() {
    return DevicesNow<MIDIINCAPSW>(
        [] { return mm::midiInGetNumDevs(); },
        [](UINT i, MIDIINCAPSW* caps, UINT size) { return mm::midiInGetDevCapsW(i, caps, size); },
        [](UINT i, std::string& name) { return mm::midiInGetFullName(i, name); });
}

PresentDevices OutputDevicesNow() {
    return DevicesNow<MIDIOUTCAPSW>(
        [] { return mm::midiOutGetNumDevs(); },
        [](UINT i, MIDIOUTCAPSW* caps, UINT size) { return mm::midiOutGetDevCapsW(i, caps, size); },
        [](UINT i, std::string& name) { return mm::midiOutGetFullName(i, name); });
}
