/*
 * Holds the help text and turns the program's arguments into an Options value or one error text.
 * ParseOptions reads the arguments from left to right, each option taking its own values, and only
 * then checks which options go together, so their order on the command line does not matter to
 * those checks. Device names and hex bytes are kept as typed, while kinds, channels, the format
 * and the seconds are checked here. Options meant for the window's toolkit are collected apart and
 * refused beside command-line ones.
 */
#include "cli/Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "cli/MessageFilter.h"

namespace traqueta::cli {

// The literals join into one string; the decoded example is split over two of them without a
// newline, so it prints as one line. Option names, kind names and limits are typed by hand here
// and must be kept in step with ParseOptions and kMessageKindNames.
const char* const kHelpText =
    "Usage: traqueta [OPTION...]\n"
    "\n"
    "Watch and play MIDI. With no option, opens the window: it lists the MIDI input and output\n"
    "devices, shows every message that arrives on the chosen input as one line, forwards input\n"
    "to the chosen output while LINK is ticked, and plays notes from its on-screen keyboard.\n"
    "The options below run without a window (no display needed).\n"
    "\n"
    "  --list                 print the input and output devices, numbered\n"
    "  --monitor [INPUT]      print each message from INPUT (default the first input) as the\n"
    "                         window's line, until Ctrl+C, SIGTERM, --for, or the device goes\n"
    "                         away; then a summary on stderr. INPUT (as OUTPUT below): the\n"
    "                         number --list gives, the whole name, the name the system's record\n"
    "                         holds, or a part of either that only one device has\n"
    "  --link OUTPUT          with --monitor: forward every message to OUTPUT, as LINK does\n"
    "  --send OUTPUT HEX...   send messages and sysex blocks, e.g. --send 0 F0 7E 7F 06 01 F7;\n"
    "                         with --monitor, keeps printing what comes back\n"
    "  --for SECONDS          with --monitor: stop after SECONDS (e.g. 2.5)\n"
    "  --decode               with --monitor: print each message decoded beside its line (the\n"
    "                         same as --format both)\n"
    "  --format FORMAT        with --monitor: line (the window's line, the default), decoded\n"
    "                         (the time since the previous message and the decoded text), or\n"
    "                         both (the line, a tab, then those two)\n"
    "  --only KINDS           with --monitor: print only these kinds of message, separated by\n"
    "                         commas: note (Note On/Off), pressure (Key and Channel\n"
    "                         Aftertouch), cc (Control Change), pc (Program Change), bend\n"
    "                         (Pitch Bend), sysex, common (MTC quarter frame, Song Position,\n"
    "                         Song Select, Tune Request), clock (F8), transport (Start,\n"
    "                         Continue, Stop), sensing (FE), reset (FF), other (undefined)\n"
    "  --channel N[,N...]     with --monitor: print only channel messages on these channels\n"
    "                         (1-16); system messages too when --only names their kind\n"
    "  --show-clock           with --monitor: print Timing Clock (F8) and Active Sensing (FE)\n"
    "                         as lines instead of only counting them (--only clock or sensing\n"
    "                         does so too)\n"
    "  --record FILE          with --monitor: write what arrives to FILE as a Standard MIDI\n"
    "                         File (type 0, one tick per millisecond, sysex included) as it\n"
    "                         goes; finished on Ctrl+C, SIGTERM, --for, or when the input\n"
    "                         goes away\n"
    "  -h, --help             print this text and exit\n"
    "  -v, --version          print the version and exit\n"
    "\n"
    "The columns of a line, as the window's input pane shows them: the time stamp in hex\n"
    "milliseconds since the input was opened, the status byte, the data bytes in hex, and the\n"
    "message's name; a system-exclusive block shows its length and at most 200 of its bytes.\n"
    "Decoded, a message reads as a musician reads it: the time since the previous message in\n"
    "milliseconds (the first: since the input was opened), the kind, the channel 1-16, notes by\n"
    "name and number (middle C = C4 = 60), values in decimal, controller names, pitch bend\n"
    "signed around its centre, a block's maker. For example (--decode):\n"
    "  00012ABC   B3       07    64     Control Change<TAB>+12 ms<TAB>Control Change ch 4 "
    "controller 7 (Volume) value 100\n"
    "\n"
    "Timing Clock (F8) and Active Sensing (FE) are hidden, as in the window, and counted in the\n"
    "summary. What --only and --channel leave out is still received: the summary gives how\n"
    "many messages arrived, how many were lost and, with those options, how many were filtered\n"
    "out (printed + filtered + lost = sent, less the hidden F8 and FE).\n"
    "Exit status: 0; 3 when a message was lost; 2 for bad input (nothing is sent or opened);\n"
    "1 when a device cannot be opened or used, or the file cannot be written.\n"
    "\n"
    "Examples:\n"
    "  traqueta --list\n"
    "  traqueta --monitor 1 --decode\n"
    "  traqueta --monitor Keyboard --only note,cc --channel 1,10\n"
    "  traqueta --monitor 0 --show-clock --for 10\n"
    "  traqueta --monitor 0 --record take.mid\n"
    "  traqueta --send 0 90 3C 64\n"
    "\n"
    "On Windows, Ctrl+C or closing the console stops a monitor as SIGINT and SIGTERM do.\n"
    "\n"
    "Environment: TRAQUETA_DEV_FAKE_DEVICES=1 runs the window and the command line on stand-in\n"
    "devices (for developers).\n";

namespace {

// "--list" is long, but a bare "--" is not.
bool IsLong(const std::string& arg) { return arg.size() > 2 && arg.compare(0, 2, "--") == 0; }
// True for "-h", "--list" and "--", false for a lone "-", which can therefore be given as an
// input's name.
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
// These stand alone: the argument after one of them is read as an option of its own.
constexpr std::string_view kWindowFlags[] = {"-reverse", "-widgetcount", "-nograb",
                                             "-dograb",  "-sync",        "-testability"};
// Prefixes whose value sits in the same argument, after the equals sign.
constexpr std::string_view kWindowOptionsJoined[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// Compares the whole argument, so "-style=x" is not found here but through the joined prefixes.
bool TakesValue(const std::string& arg) {
    return std::find(std::begin(kWindowOptionsWithValue), std::end(kWindowOptionsWithValue), arg) !=
           std::end(kWindowOptionsWithValue);
}
bool IsWindowOption(const std::string& arg) {
    if (TakesValue(arg)) return true;
    if (std::find(std::begin(kWindowFlags), std::end(kWindowFlags), arg) != std::end(kWindowFlags))
        return true;
    // Something must follow the equals sign: a bare "-style=" is no window option and ends up
    // refused as unknown.
    for (std::string_view prefix : kWindowOptionsJoined)
        if (arg.size() > prefix.size() && arg.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// A steady clock counts nanoseconds in 64 bits (292 years from its start, which may be long
// ago): a longer wait would overflow into the past and end at once.
constexpr double kLongestRun = 1e9;  // seconds, about 31 years

}  // namespace

// The first problem met ends the parsing and is returned as text, without the options read so far.
// The caller must therefore check which of the two the variant holds.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
    Options options;
    bool list = false, help = false, version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // This reference keeps naming the option itself after value() has moved `i` on to its
        // value, so the error texts below can still use it.
        const std::string& arg = args[i];
        // The value after an option that needs one: the next argument, unless it is an option.
        auto value = [&]() -> const std::string* {
            // Only a long option is turned down as a value. In "--for -5" the "-5" is taken, so
            // the message can quote it as not positive. When a value is taken, `i` moves past it
            // and the loop does not read it again.
            return i + 1 < args.size() && !IsLong(args[i + 1]) ? &args[++i] : nullptr;
        };
        if (arg == "--help" || arg == "-h") {
            // Only noted here, so a bad argument elsewhere on the line is still reported instead
            // of the help.
            help = true;
        } else if (arg == "--version" || arg == "-v") {
            version = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--monitor") {
            if (options.monitor) return std::string("--monitor given twice");
            options.monitor = true;
            // INPUT may be left out, so the next argument is taken only if it does not look like
            // an option. In "--monitor --decode" the input stays unset and --decode is read in the
            // next round.
            if (i + 1 < args.size() && !IsOption(args[i + 1])) {
                options.input = args[++i];
            } else if (i + 1 < args.size() && args[i + 1].size() > 1 &&
                       args[i + 1].find_first_not_of("0123456789", 1) == std::string::npos) {
                // A dash followed only by digits, such as "-1", is meant as a number, so it gets a
                // message of its own rather than the one for unknown options.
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
            // Takes every word up to the next long option, so further options must follow the
            // bytes. The words are stored unread; splitting them into messages is the work of
            // ParseHexMessages.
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
            // strtod sets errno on a range error but does not clear it on success, so an old value
            // would make a good number look bad.
            errno = 0;
            const double seconds = std::strtod(text.c_str(), &end);
            // Each test catches something else: "2.5s" leaves *end at the s, "1e999" sets errno,
            // "inf" and "nan" are not finite, and "0" and "-5" are not positive.
            if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
                seconds <= 0)
                return "--for needs a positive number of SECONDS, not \"" + text + "\"";
            // Exactly 1e9 is still accepted.
            if (seconds > kLongestRun)
                return "--for takes at most 1e9 SECONDS (about 31 years), not \"" + text + "\"";
            options.seconds = seconds;
        } else if (arg == "--decode" || arg == "--format") {
            // Both spellings fill the same field, so "--decode --format line" is refused as given
            // twice instead of the last one winning.
            if (options.format) return std::string("--format or --decode given twice");
            if (arg == "--decode") {
                options.format = Options::Format::kBoth;
                // --decode stands for "--format both" and takes no value, so the next argument
                // must stay unread.
                continue;
            }
            const std::string* given = value();
            if (!given) return std::string("--format needs a FORMAT: line, decoded or both");
            const std::string& text = *given;
            if (text == "line")
                options.format = Options::Format::kLine;
            else if (text == "decoded")
                options.format = Options::Format::kDecoded;
            else if (text == "both")
                options.format = Options::Format::kBoth;
            else
                return "--format takes line, decoded or both, not \"" + text + "\"";
        } else if (arg == "--only" || arg == "--channel") {
            // The two options differ only in the mask they fill and in their parser, so one branch
            // serves both through this reference.
            std::uint16_t& bits = arg == "--only" ? options.onlyKinds : options.channels;
            // Nonzero bits serve as the sign that the option was given. This works because both
            // parsers set at least one bit for any text they accept.
            if (bits != 0) return arg + " given twice";
            const std::string* given = value();
            if (!given)
                return arg == "--only"
                           ? std::string("--only needs KINDS, e.g. --only note,cc")
                           : std::string("--channel needs N[,N...], e.g. --channel 1,10");
            // Both parsers return the same variant type, which lets one variable hold either
            // result. Their error text already names the option, so it is passed on unchanged.
            auto parsed = arg == "--only" ? ParseKinds(*given) : ParseChannels(*given);
            if (auto* error = std::get_if<std::string>(&parsed)) return *error;
            bits = std::get<std::uint16_t>(parsed);
        } else if (arg == "--show-clock") {
            // A plain switch: giving it twice does no harm and is not refused.
            options.showClock = true;
        } else if (arg == "--record") {
            if (options.record) return std::string("--record given twice");
            const std::string* file = value();
            // An empty file name, as a quoted but unset shell variable gives, is refused like a
            // missing one.
            if (!file || file->empty()) return std::string("--record needs a FILE to write");
            options.record = *file;
        } else if (IsLong(arg) || arg == "--") {
            // This must come after every known long option, as it takes whatever else begins with
            // two dashes, and the bare "--" too.
            return "unknown option \"" + arg +
                   "\"; the options are --list, --monitor [INPUT], --link OUTPUT, --send OUTPUT "
                   "HEX..., --for SECONDS, --decode, --format FORMAT, --only KINDS, --channel "
                   "N[,N...], --show-clock, --record FILE, --help, --version";
        } else if (IsWindowOption(arg)) {
            // The window's toolkit reads its own, with their values (-platform offscreen).
            options.toolkit.push_back(arg);
            // The value is taken whatever it looks like, even with a leading dash. Left in place,
            // "offscreen" in "-platform offscreen" would be refused as an unexpected argument.
            if (TakesValue(arg)) {
                if (i + 1 >= args.size()) return arg + " needs a value (an option of the window)";
                options.toolkit.push_back(args[++i]);
            }
        } else if (IsOption(arg)) {
            // Reached by one-dash arguments that are neither -h, -v nor an option of the window.
            return "unknown option \"" + arg +
                   "\"; the options are --list, --monitor [INPUT], --link OUTPUT, --send OUTPUT "
                   "HEX..., --for SECONDS, -h, --help, -v, --version";
        } else {
            // What is left has no dash, or is a lone "-", and was not taken as a value by the
            // option before it.
            return "unexpected argument \"" + arg + "\"; see traqueta --help";
        }
    }
    // Help wins over version, and both win over the checks below: "--list --monitor --help" shows
    // the help instead of an error.
    if (help) {
        options.action = Options::Action::kHelp;
        return options;
    }
    if (version) {
        options.action = Options::Action::kVersion;
        return options;
    }
    // True when any option that belongs to a monitor or a send was given. `format` counts as soon
    // as it is set, so even "--format line", which names the default, asks for a run.
    const bool run = options.monitor || options.link || options.sendTo || options.seconds ||
                     options.format || options.onlyKinds || options.channels || options.showClock ||
                     options.record;
    if (list && run) return std::string("--list takes no other option");
    // Only the first window option is named in the message, even if several were given.
    if ((list || run) && !options.toolkit.empty())
        return "\"" + options.toolkit.front() +
               "\" is an option of the window, which the command line does not open";
    if (list) {
        options.action = Options::Action::kList;
        return options;
    }
    // The action is left as Options sets it, and `toolkit` carries the window's own options along.
    if (!run) return options;  // the window
    // From here to the last check, each option that needs an input is refused without --monitor.
    // Only --send can stand alone, so a run that passes has --monitor, --send or both.
    if (!options.monitor && options.link)
        return std::string("--link needs --monitor: it forwards what the input receives");
    if (!options.monitor && options.seconds)
        return std::string("--for needs --monitor: it says how long to watch the input");
    if (!options.monitor && (options.format || options.onlyKinds || options.channels ||
                             options.showClock || options.record))
        return std::string(
            "--decode, --format, --only, --channel, --show-clock and --record need --monitor: "
            "they say what to do with the input's messages");
    // Clock and Active Sensing can only be shown when the input lets them through.
    constexpr std::uint16_t kFiltered =
        MessageFilter::Bit(MessageKind::kClock) | MessageFilter::Bit(MessageKind::kSensing);
    // The mask holds bit 7 (clock) and bit 9 (sensing), 128 + 512 = 640. "--only note,clock" has
    // bit 7 and so turns showClock on; without that, the kind asked for would not arrive to be
    // printed.
    if (options.onlyKinds & kFiltered) options.showClock = true;
    options.action = Options::Action::kRun;
    return options;
}

}  // namespace traqueta::cli
