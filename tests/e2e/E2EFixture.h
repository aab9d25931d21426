// What the end-to-end test programs share beside the JACK harness: a fixture whose cases share
// one private server, and device numbers looked up by port name.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "tests/e2e/JackHarness.h"

namespace traqueta::test {

// The cases of a suite share one server: a server per case would cost more than most cases.
class JackSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new JackServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A suite's own SetUp calls this first and returns on a fatal failure.
    void SetUp() override {
        ASSERT_TRUE(server_->Ready()) << "jackd did not start";
        server_->MakeDefault();
    }

    static inline JackServer* server_ = nullptr;
};

// Dispatches the posted notices, as the window's loop does, until `done` or the time is up.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!ProcessMessages(5ms)) std::this_thread::sleep_for(200us);
    }
    return true;
}

// Counts the devices (a fresh snapshot) and returns the number of the one of that name, or -1.
int InputNumber(MidiServices& services, const std::string& name);
int OutputNumber(MidiServices& services, const std::string& name);
// The devices that are JACK ports (product id 2), after a fresh count: a desktop's ALSA
// sequencer adds its own (Midi Through at least), which these tests leave alone.
UINT JackInputs(MidiServices& services);
UINT JackOutputs(MidiServices& services);
// The names devices carry in their capabilities; empty for a number that is refused.
std::string InputName(MidiServices& services, UINT id);
std::string OutputName(MidiServices& services, UINT id);

}  // namespace traqueta::test
