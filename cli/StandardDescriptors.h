// Standard input, output and error as the program starts.
//
// POSIX: a descriptor the caller left closed (`traqueta --monitor IN >&-`) would be taken by
// the next file any library opens, and lines meant for the terminal would be written into that
// file (libjack's shared metadata database, for one, damaged for every JACK client of the
// user).
// Windows: the program is a window program, which the system starts with no console and, unless
// they were redirected, no standard handles; asked to print, it prints on the console it was
// started from.
#pragma once

#include <cstdio>

namespace traqueta::cli {

// POSIX: opens /dev/null on each of descriptors 0, 1 and 2 that is closed; the first thing main
// does, before any library opens a file.
// Windows: attaches to the console of the process that started this one, and opens each of
// standard input, output and error that was not redirected (to a file, a pipe or a device such
// as NUL) on that console; a redirected one stays the redirect. Where there is no console, NUL
// takes the place of what is missing. Called once the command line is known to ask for more
// than the window, before anything is printed. Output is written in binary mode, so the bytes
// are those of every other platform.
// Either way standard output is opened for reading only where nothing else is there, so that
// a write to it fails (and is said) instead of vanishing.
void OpenStandardDescriptors();

// True when `fd` is open for writing.
bool WritableDescriptor(int fd);

// The descriptor of an open stream.
int DescriptorOf(std::FILE* file);

}  // namespace traqueta::cli
