/*
 * Each timer tick plays the next numbered step of a scripted song, and its bytes go into every
 * in-memory input alike.
 */
#include "app/StandInDevices.h"

#include <iterator>
#include <memory>
#include <string>

#include "platform/backends/fake/FakePortSystems.h"
#include "platform/backends/fake/StandInSong.h"

namespace traqueta {
namespace {

std::unique_ptr<FakePortSystems> MakePorts() {
    auto ports = std::make_unique<FakePortSystems>();
    for (const char* name : stand_in::kInputs) ports->AddSource(name);
    for (const char* name : stand_in::kOutputs) ports->AddDestination(name);
    return ports;
}

}  // namespace

StandInDevices::StandInDevices() : StandInDevices(MakePorts()) {}

// Members initialise in declaration order, so ports_ copies the raw pointer before the move gives
// up ownership; declared after services_, it could be null.
StandInDevices::StandInDevices(std::unique_ptr<FakePortSystems> ports)
    : ports_(ports.get()), services_(std::move(ports)) {
    timer_.setInterval(stand_in::kStep);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Step(); });
    timer_.start();
}

void StandInDevices::Send(std::initializer_list<std::uint8_t> bytes) {
    for (const char* name : stand_in::kInputs) ports_->Play(name, bytes);
}

// The first tick plays step 0; the unsigned counter wraps back to 0.
void StandInDevices::Step() {
    stand_in::PlayStep(step_++, [this](std::initializer_list<std::uint8_t> bytes) { Send(bytes); });
}

}  // namespace traqueta
