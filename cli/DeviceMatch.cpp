/*
 * Turns what the user typed for a device into a position in the list of present devices.
 * NameSetsOf makes one entry per device, and MatchDevice tries the query as a number, then as an
 * exact name, then as a part of a name, then again without regard to case. The first of these
 * steps that names a device decides, and FromCandidates turns its hits into found, ambiguous or
 * none.
 */
#include "cli/DeviceMatch.h"

#include <algorithm>
#include <cctype>

namespace traqueta::cli {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// One candidate is found, several are ambiguous, and an empty list leaves the default result,
// kNone.
DeviceMatch FromCandidates(std::vector<std::size_t> candidates) {
    DeviceMatch m;
    if (candidates.size() == 1) {
        m.result = DeviceMatch::Result::kFound;
        m.index = candidates.front();
    } else if (!candidates.empty()) {
        m.result = DeviceMatch::Result::kAmbiguous;
        m.candidates = std::move(candidates);
    }
    return m;
}

}  // namespace

DeviceMatch MatchDevice(const std::vector<DeviceNameSet>& devices, std::string_view query) {
    if (query.empty()) return {};
    // An all-digit query is final here: out of range it gives none and is not tried as part of a
    // name.
    if (query.find_first_not_of("0123456789") == std::string_view::npos) {
        DeviceMatch m;
        // Nine digits at most keep std::stoul from throwing: 999999999 fits even a 32-bit unsigned
        // long.
        if (query.size() < 10) {
            const unsigned long n = std::stoul(std::string(query));
            if (n < devices.size()) {
                m.result = DeviceMatch::Result::kFound;
                m.index = n;
            }
        }
        return m;
    }
    std::vector<std::size_t> exact, part;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceNameSet& d = devices[i];
        if (d.full == query || d.shown == query) exact.push_back(i);
        if (d.full.find(query) != std::string::npos || d.shown.find(query) != std::string::npos)
            part.push_back(i);
    }
    // Exact hits come first so that with devices "A" and "A 2" the query "A" finds the first,
    // although both contain it.
    if (!exact.empty()) return FromCandidates(std::move(exact));
    if (!part.empty()) return FromCandidates(std::move(part));
    const std::string lowerQuery = Lower(query);
    // Reached only while `part` is still empty, so it can be filled again.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (Lower(devices[i].full).find(lowerQuery) != std::string::npos ||
            Lower(devices[i].shown).find(lowerQuery) != std::string::npos)
            part.push_back(i);
    }
    return FromCandidates(std::move(part));
}

// Keeps the order of the entries, so a match's index is also the position in devices.entries. The
// braces fill by position: ShownName goes into `full`, the entry's own name into `shown`.
std::vector<DeviceNameSet> NameSetsOf(const PresentDevices& devices) {
    std::vector<DeviceNameSet> sets;
    sets.reserve(devices.entries.size());
    for (const DeviceEntry& e : devices.entries) sets.push_back({ShownName(e), e.name});
    return sets;
}

}  // namespace traqueta::cli
