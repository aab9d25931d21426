// Which ports are the program's own (this copy's or another's).
#include <gtest/gtest.h>

#include "platform/backends/linux/LinuxMidiSystems.h"

namespace {

using namespace traqueta;

TEST(LinuxMidiSystems, ProgramPortsAreThoseOfOurClientNameAndOfOtherCopies) {
    LinuxMidiSystems systems("traqueta-4242");
    struct Case {
        const char* name;
        bool program;
    };
    const Case cases[] = {
        {"traqueta-4242:in", true},        // JACK, our client
        {"traqueta-4242-01:out", true},    // JACK renamed a second client of ours
        {"traqueta-4242:in 129:0", true},  // ALSA "client:port c:p"
        {"traqueta-42420:in", true},       // another copy of the program
        {"traqueta-7-02:out", true},       // another copy, renamed by JACK
        {"traqueta-:in", false},           // no process id
        {"traqueta-x1:in", false},
        {"traqueta-12x:in", false},
        {"traqueta2-12:in", false},
        {"xtraqueta-12:in", false},
        {"traqueta-4242", false},
        {"midiseq:out", false},
        {"Midi Through:Midi Through Port-0 14:0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(systems.IsProgramPort(c.name), c.program) << c.name;

    // A name without a process id tells only its own ports.
    LinuxMidiSystems plain("tq-probe");
    EXPECT_TRUE(plain.IsProgramPort("tq-probe:in"));
    EXPECT_TRUE(plain.IsProgramPort("tq-probe-01:in"));
    EXPECT_FALSE(plain.IsProgramPort("tq-probe2:in"));
    EXPECT_FALSE(plain.IsProgramPort("tq-other:in"));
}

}  // namespace
