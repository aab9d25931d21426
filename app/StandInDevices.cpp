#include "app/StandInDevices.h"

#include <QtGlobal>

#include <iterator>
#include <memory>
#include <string>

#include "platform/backends/fake/FakePortSystems.h"

namespace traqueta {
namespace {

const std::string kInputs[] = {"Dev Keys (fake)", "Dev Pads (fake)"};

std::unique_ptr<FakePortSystems> MakePorts() {
    auto ports = std::make_unique<FakePortSystems>();
    for (const auto& name : kInputs) ports->AddSource(name);
    for (const char* name : {"Dev Synth (fake)", "Dev Sampler (fake)", "Dev Thru (fake)"})
        ports->AddDestination(name);
    return ports;
}

}  // namespace

bool StandInDevices::Wanted() {
    return qEnvironmentVariableIntValue("TRAQUETA_DEV_FAKE_DEVICES") == 1;
}

StandInDevices::StandInDevices() : StandInDevices(MakePorts()) {}

StandInDevices::StandInDevices(std::unique_ptr<FakePortSystems> ports)
    : ports_(ports.get()), services_(std::move(ports)) {
    timer_.setInterval(180);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Step(); });
    timer_.start();
}

void StandInDevices::Send(std::initializer_list<std::uint8_t> bytes) {
    for (const auto& name : kInputs) ports_->Play(name, bytes);
}

void StandInDevices::Step() {
    static constexpr std::uint8_t kPhrase[] = {60, 64, 67, 72, 67, 64};
    const std::uint8_t note = kPhrase[step_ % std::size(kPhrase)];
    const auto velocity = static_cast<std::uint8_t>(70 + (step_ * 13) % 50);
    Send({0x80, kPhrase[(step_ + 5) % std::size(kPhrase)], 64});
    Send({0x90, note, velocity});
    if (step_ % 4 == 3) Send({0xB0, 1, static_cast<std::uint8_t>(step_ * 7 % 128)});
    ++step_;
}

}  // namespace traqueta
