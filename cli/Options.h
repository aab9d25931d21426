// What the command line asks for, read from argv without touching any device or display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace traqueta::cli {

struct Options {
    enum class Action { kWindow, kHelp, kVersion, kList, kRun };
    Action action = Action::kWindow;
    bool monitor = false;
    std::optional<std::string> input;   // name or number; the first input when absent
    std::optional<std::string> link;    // output that every message is forwarded to
    std::optional<std::string> sendTo;  // output of --send
    std::vector<std::string> sendHex;   // the words after it
    std::optional<double> seconds;      // --for
    // What a monitor prints of each message: the pane's line, the decoded text, or both.
    enum class Format { kLine, kDecoded, kBoth };
    std::optional<Format> format;       // --format, or --decode (both); the line when absent
    std::uint16_t onlyKinds = 0;        // --only: MessageFilter's kinds (0: every kind)
    std::uint16_t channels = 0;         // --channel: MessageFilter's channels (0: every one)
    bool showClock = false;             // --show-clock: F8 and FE pass the input's filter
    std::optional<std::string> record;  // --record: the Standard MIDI File to write
    // Arguments left to the window's toolkit (its own options, such as -platform NAME).
    std::vector<std::string> toolkit;
};

// The options, or a text that names the problem. Long options are ours: an unknown one is an
// error. Single-dash arguments other than -h and -v are left to the window, and only when they
// are its toolkit's own (-platform NAME, -style NAME ...) and the window is what starts: any
// other is an error, so that a mistyped option never starts the window or a run in its stead.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

// The text of --help: every option.
extern const char* const kHelpText;

}  // namespace traqueta::cli
