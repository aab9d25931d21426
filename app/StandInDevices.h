// Stand-in MIDI devices for developers: two inputs that play a short loop of notes and
// controllers, and three outputs that take what they are sent. They are the program's own
// device services (LinuxMidiServices) over a MIDI system in memory (FakePortSystems), so the
// window runs on them exactly as on real ports.
//
// The switch that chooses them is the command line's too: stand_in::Wanted().
#pragma once

#include <QTimer>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/MidiServices.h"
#include "platform/backends/linux/LinuxMidiServices.h"

namespace traqueta {

class FakePortSystems;

class StandInDevices {
public:
    StandInDevices();

    // The inputs play from the first turn of the event loop on; what an input plays while
    // nobody has it open reaches no one.
    MidiServices& Services() { return services_; }

private:
    explicit StandInDevices(std::unique_ptr<FakePortSystems> ports);
    void Step();
    void Send(std::initializer_list<std::uint8_t> bytes);

    FakePortSystems* ports_;  // owned by services_
    LinuxMidiServices services_;
    QTimer timer_;
    unsigned step_ = 0;
};

}  // namespace traqueta
