// The devices present now, by name, and the way from a listed name back to the device number
// the services use for it at this moment. Device numbers shift when a device comes or goes,
// so a list entry stands for a name (and which of several devices of that name it is), never
// for a number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/MmSystem.h"

// One device as a list shows it: its product name (the caps record's, at most 31 characters),
// how many devices before it in number order carry the same name, and its whole name where the
// system has a longer one (else the same as `name`; empty when not read from the services).
struct DeviceEntry {
    std::string name;
    unsigned occurrence = 0;
    std::string fullName;
    bool operator==(const DeviceEntry&) const = default;
};

struct PresentDevices {
    std::vector<DeviceEntry> entries;  // in device-number order
    std::vector<DWORD> numbers;        // the device number of each entry

    // The device number of `entry`, if that device is present.
    std::optional<DWORD> NumberOf(const DeviceEntry& entry) const;
    bool operator==(const PresentDevices&) const = default;
};

// Asks the services now. A device whose capabilities cannot be read is left out: it could be
// neither shown nor found again.
PresentDevices InputDevicesNow();
PresentDevices OutputDevicesNow();

// What a list shows for an entry: the whole name when there is one.
const std::string& ShownName(const DeviceEntry& entry);

// Entries for names in device-number order.
std::vector<DeviceEntry> EntriesOf(const std::vector<std::string>& names);
