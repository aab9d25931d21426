// Standard input, output and error as the program starts. A descriptor the caller left closed
// (`traqueta --monitor IN >&-`) would be taken by the next file any library opens, and lines
// meant for the terminal would be written into that file (libjack's shared metadata database,
// for one, damaged for every JACK client of the user). POSIX only.
#pragma once

namespace traqueta::cli {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Standard output is opened
// for reading only, so that a write to it fails as it would have (and is said) instead of
// vanishing. The first thing main does, before any library opens a file.
void OpenStandardDescriptors();

// True when `fd` is open for writing.
bool WritableDescriptor(int fd);

}  // namespace traqueta::cli
