#include "cli/Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace traqueta::cli {

const char* const kHelpText =
    "Usage: traqueta [OPTION...]\n"
    "\n"
    "Watch and play MIDI. With no option, opens the window: it lists the MIDI input and output\n"
    "devices, shows every message that arrives on the chosen input as one line, forwards input\n"
    "to the chosen output while LINK is ticked, and plays notes from its on-screen keyboard.\n"
    "The options below run without a window (no display needed).\n"
    "\n"
    "  --list                 print the input and output devices, numbered\n"
    "  --monitor [INPUT]      print each message from INPUT (name or number; default the first\n"
    "                         input) as the window's line, until Ctrl+C, SIGTERM, --for, or the\n"
    "                         device goes away; then a summary on stderr\n"
    "  --link OUTPUT          with --monitor: forward every message to OUTPUT, as LINK does\n"
    "  --send OUTPUT HEX...   send messages and sysex blocks, e.g. --send 0 F0 7E 7F 06 01 F7;\n"
    "                         with --monitor, keeps printing what comes back\n"
    "  --for SECONDS          with --monitor: stop after SECONDS (e.g. 2.5)\n"
    "  -h, --help             print this text and exit\n"
    "  -v, --version          print the version and exit\n"
    "\n"
    "Timing Clock (F8) and Active Sensing (FE) are hidden, as in the window, and counted in the\n"
    "summary. Exit status: 0; 3 when a message was lost; 2 for bad input (nothing is sent);\n"
    "1 when a device cannot be opened or used.\n"
    "\n"
    "Environment: TRAQUETA_DEV_FAKE_DEVICES=1 runs the window on stand-in devices (for\n"
    "developers).\n";

namespace {

bool IsLong(const std::string& arg) { return arg.size() > 2 && arg.compare(0, 2, "--") == 0; }
bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The window's toolkit reads these itself (Qt 6: QGuiApplication, QApplication and the X11
// platform). Anything else with one dash would be ignored by it and start the window, or
// make it abort for want of a display: it is refused instead.
constexpr std::string_view kWindowOptionsWithValue[] = {"-platform",
                                                        "-platformpluginpath",
                                                        "-platformtheme",
                                                        "-plugin",
                                                        "-qwindowgeometry",
                                                        "-geometry",
                                                        "-qwindowtitle",
                                                        "-title",
                                                        "-qwindowicon",
                                                        "-icon",
                                                        "-session",
                                                        "-display",
                                                        "-name",
                                                        "-visual",
                                                        "-style",
                                                        "-stylesheet"};
constexpr std::string_view kWindowFlags[] = {"-reverse", "-widgetcount", "-nograb",
                                             "-dograb",  "-sync",        "-testability"};
constexpr std::string_view kWindowOptionsJoined[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

bool TakesValue(const std::string& arg) {
    return std::find(std::begin(kWindowOptionsWithValue), std::end(kWindowOptionsWithValue), arg) !=
           std::end(kWindowOptionsWithValue);
}
bool IsWindowOption(const std::string& arg) {
    if (TakesValue(arg)) return true;
    if (std::find(std::begin(kWindowFlags), std::end(kWindowFlags), arg) != std::end(kWindowFlags))
        return true;
    for (std::string_view prefix : kWindowOptionsJoined)
        if (arg.size() > prefix.size() && arg.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// A steady clock counts nanoseconds in 64 bits (292 years from its start, which may be long
// ago): a longer wait would overflow into the past and end at once.
constexpr double kLongestRun = 1e9;  // seconds, about 31 years

}  // namespace

std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
    Options options;
    bool list = false, help = false, version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value after an option that needs one: the next argument, unless it is an option.
        auto value = [&]() -> const std::string* {
            return i + 1 < args.size() && !IsLong(args[i + 1]) ? &args[++i] : nullptr;
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version" || arg == "-v") {
            version = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--monitor") {
            if (options.monitor) return std::string("--monitor given twice");
            options.monitor = true;
            if (i + 1 < args.size() && !IsOption(args[i + 1])) {
                options.input = args[++i];
            } else if (i + 1 < args.size() && args[i + 1].size() > 1 &&
                       args[i + 1].find_first_not_of("0123456789", 1) == std::string::npos) {
                return "no input number " + args[i + 1] +
                       "; the inputs are numbered from 0 (see traqueta --list)";
            }
        } else if (arg == "--link") {
            if (options.link) return std::string("--link given twice");
            const std::string* output = value();
            if (!output) return std::string("--link needs an OUTPUT (name or number)");
            options.link = *output;
        } else if (arg == "--send") {
            if (options.sendTo) return std::string("--send given twice");
            const std::string* output = value();
            if (!output)
                return std::string("--send needs an OUTPUT (name or number) and the bytes in hex");
            options.sendTo = *output;
            while (i + 1 < args.size() && !IsLong(args[i + 1]))
                options.sendHex.push_back(args[++i]);
            if (options.sendHex.empty())
                return std::string(
                    "--send needs the bytes in hex after OUTPUT, e.g. --send 0 90 3C 64");
        } else if (arg == "--for") {
            if (options.seconds) return std::string("--for given twice");
            const std::string* given = value();
            if (!given) return std::string("--for needs a number of SECONDS");
            const std::string& text = *given;
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
                seconds <= 0)
                return "--for needs a positive number of SECONDS, not \"" + text + "\"";
            if (seconds > kLongestRun)
                return "--for takes at most 1e9 SECONDS (about 31 years), not \"" + text + "\"";
            options.seconds = seconds;
        } else if (IsLong(arg) || arg == "--") {
            return "unknown option \"" + arg +
                   "\"; the options are --list, --monitor [INPUT], --link OUTPUT, --send OUTPUT "
                   "HEX..., --for SECONDS, --help, --version";
        } else if (IsWindowOption(arg)) {
            // The window's toolkit reads its own, with their values (-platform offscreen).
            options.toolkit.push_back(arg);
            if (TakesValue(arg)) {
                if (i + 1 >= args.size()) return arg + " needs a value (an option of the window)";
                options.toolkit.push_back(args[++i]);
            }
        } else if (IsOption(arg)) {
            return "unknown option \"" + arg +
                   "\"; the options are --list, --monitor [INPUT], --link OUTPUT, --send OUTPUT "
                   "HEX..., --for SECONDS, -h, --help, -v, --version";
        } else {
            return "unexpected argument \"" + arg + "\"; see traqueta --help";
        }
    }
    if (help) {
        options.action = Options::Action::kHelp;
        return options;
    }
    if (version) {
        options.action = Options::Action::kVersion;
        return options;
    }
    const bool run = options.monitor || options.link || options.sendTo || options.seconds;
    if (list && run) return std::string("--list takes no other option");
    if ((list || run) && !options.toolkit.empty())
        return "\"" + options.toolkit.front() +
               "\" is an option of the window, which the command line does not open";
    if (list) {
        options.action = Options::Action::kList;
        return options;
    }
    if (!run) return options;  // the window
    if (!options.monitor && options.link)
        return std::string("--link needs --monitor: it forwards what the input receives");
    if (!options.monitor && options.seconds)
        return std::string("--for needs --monitor: it says how long to watch the input");
    options.action = Options::Action::kRun;
    return options;
}

}  // namespace traqueta::cli
