// Running the command line as main() runs it, on the fake devices, with what it prints captured:
// shared by the command line's test files.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/CommandLine.h"
#include "platform/backends/fake/FakeMidiServices.h"

namespace traqueta::cli::test {

using Args = std::vector<std::string>;

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string ReadAll(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    return text;
}

// `args` parsed and run; a parse error is told as main() tells it.
inline Outcome RunCommandLine(const Args& args) {
    Outcome outcome;
    auto parsed = ParseOptions(args);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        outcome.status = kExitBadInput;
        outcome.err = *error;
        return outcome;
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    outcome.status = cli::Run(std::get<Options>(parsed), out, err);
    outcome.out = ReadAll(out);
    outcome.err = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return outcome;
}

// How many inputs the fake has started so far (its call log keeps those of earlier runs in the
// same test).
inline std::size_t Starts(const FakeMidiServices& fake) {
    const auto names = fake.CallNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), "midiInStart"));
}

// Sends once the input is started, as a device would: once the fake has seen more starts than
// `startsBefore`.
inline void PlayWhenStarted(FakeMidiServices& fake, const std::function<void()>& play,
                            std::size_t startsBefore = 0) {
    for (int i = 0; i < 2000 && Starts(fake) <= startsBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    play();
}

}  // namespace traqueta::cli::test
