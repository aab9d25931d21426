// Finds the device a user means on the command line: by its number in the listing, by its full
// name (what the system calls the port) or by the name the lists show (the system's record,
// which may hold a shortened name), or by any part of either that only one device has. Pure:
// it is given the names and says which device, none, or which ones the query could mean.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "midi/DeviceNames.h"

namespace traqueta::cli {

// The names one device is known by.
struct DeviceNameSet {
    std::string full;   // the system's whole name
    std::string shown;  // the record's name (may be cut in the middle)
};

struct DeviceMatch {
    enum class Result { kFound, kNone, kAmbiguous };
    Result result = Result::kNone;
    std::size_t index = 0;                // kFound: the device's position in the list
    std::vector<std::size_t> candidates;  // kAmbiguous: every device the query names
};

// The rules, in order:
// 1. all digits (fewer than 10): the device of that number, or none;
// 2. a name equal to the query, full or shown: that device (if several devices have that
//    name exactly, the query is ambiguous);
// 3. a part of a name, full or shown: the one device that has it, else ambiguous;
// 4. the same with upper and lower case taken as equal.
// An empty query names nothing.
DeviceMatch MatchDevice(const std::vector<DeviceNameSet>& devices, std::string_view query);

// The names of each present device, for MatchDevice.
std::vector<DeviceNameSet> NameSetsOf(const PresentDevices& devices);

}  // namespace traqueta::cli
