// The developers' stand-in devices for the command line (when stand_in::Wanted(), as for the
// window): the same names and the same loop as the window's (app/StandInDevices), on
// the scriptable device services of the tests (FakeMidiServices), which every platform builds.
// The command line has no event loop, so a thread of their own plays the loop; what an input
// plays while nobody has it open and started reaches no one. The outputs take what they are
// sent and keep it (in memory) until the program ends.
#pragma once

#include <memory>

#include "platform/MidiServices.h"

namespace traqueta::cli {

std::unique_ptr<MidiServices> MakeStandInServices();

}  // namespace traqueta::cli
