// The program without its window: --list, --monitor, --link, --send, --for, --help, --version.
// Built on the window's own MIDI units (TMidiInput, TMidiOutput, the driver callback, the ring,
// MidiEventToMonitorText), so a line printed here is the line the input pane shows. It needs
// no display and creates no Qt object: the hidden windows' notices are dispatched by
// ProcessMessages, the loop waiting for them in WakeUps (the one part each platform does its way).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "cli/Options.h"
#include "platform/MidiServices.h"

namespace traqueta::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // a device could not be opened or used
constexpr int kExitBadInput = 2;  // unknown option or device, bad hex: nothing was sent
constexpr int kExitLost = 3;      // the run ended, but messages were lost or blocks cut short

using ServicesFactory = std::unique_ptr<MidiServices> (*)();

// For main(): the exit status when the command line asked for something other than the
// window; nothing when the window should start.
std::optional<int> Main(int argc, char** argv, const char* version, ServicesFactory services);

// Runs a --list or --monitor/--send request on the current device services. Lines go to
// `out` (buffered in large blocks, flushed whenever the input is idle), everything else to
// `err`. SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and the console's close) end a
// monitor cleanly while this runs.
int Run(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace traqueta::cli
