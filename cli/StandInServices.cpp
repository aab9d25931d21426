#include "cli/StandInServices.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/ShortMessage.h"
#include "platform/backends/fake/FakeMidiServices.h"
#include "platform/backends/fake/StandInSong.h"

namespace traqueta::cli {

namespace {

class StandInServices : public FakeMidiServices {
public:
    StandInServices() {
        for (const char* name : stand_in::kInputs) AddInput({name});
        for (const char* name : stand_in::kOutputs) AddOutput({name});
        // Every device is added before the player starts: SendShort may then be called from
        // it (it takes the fake's lock).
        player_ = std::jthread([this](std::stop_token stop) { Play(stop); });
    }
    // The player stops (member first) before the fake's own driver thread.

private:
    void Play(const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any pause;
        std::unique_lock lock(mutex);
        for (unsigned step = 0; !stop.stop_requested(); ++step) {
            stand_in::PlayStep(step, [this](std::initializer_list<std::uint8_t> bytes) {
                const auto* b = bytes.begin();
                const DWORD packed = PackShortMessage(b[0], bytes.size() > 1 ? b[1] : 0,
                                                      bytes.size() > 2 ? b[2] : 0);
                for (UINT input = 0; input < std::size(stand_in::kInputs); ++input)
                    SendShort(input, packed);  // stamped in milliseconds since the start
            });
            pause.wait_for(lock, stop, stand_in::kStep, [] { return false; });
        }
    }

    std::jthread player_;
};

}  // namespace

std::unique_ptr<MidiServices> MakeStandInServices() { return std::make_unique<StandInServices>(); }

}  // namespace traqueta::cli
