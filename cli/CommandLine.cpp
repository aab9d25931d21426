#include "cli/CommandLine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/DeviceMatch.h"
#include "cli/HexMessages.h"
#include "cli/LineWriter.h"
#include "cli/MonitorOutput.h"
#include "cli/StandardDescriptors.h"
#include "cli/WakeUps.h"
#include "midi/CircBuf.h"
#include "midi/DeviceNames.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "monitor/LinkForwarder.h"
#include "monitor/MonitorSession.h"
#include "platform/HiddenWindow.h"

namespace traqueta::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After a pass that printed lines the loop naps before it looks again (the pipe's pace, see
// MonitorSession::NapAfter): a steady stream then costs one wake-up, one dispatch pass and one
// write per nap instead of one per driver period, and a message after a quiet spell is still
// printed at once. A flood naps 10 ms, a cable's rate 30 ms (a third of the wake-ups).
// The longest wait for an output to hand back the blocks it was given.
constexpr auto kBlocksBack = 5s;

std::string SilenceText(const char* system) {
    return std::string(system) + " does not answer (stopped or hung?): its devices are not known";
}

// The entries numbered, by their whole names; all of them, or those `only` gives.
std::string Listing(const PresentDevices& devices, const std::vector<std::size_t>* only = nullptr) {
    std::string text;
    if (devices.entries.empty()) return "  (none)\n";
    for (std::size_t i = 0; i < devices.entries.size(); ++i)
        if (!only || std::find(only->begin(), only->end(), i) != only->end())
            text += "  " + std::to_string(i) + "  " + ShownName(devices.entries[i]) + "\n";
    return text;
}

// The entry `wanted` names (MatchDevice: its number, its whole or listed name, or a part of
// either that only one has). Otherwise a text naming the problem and the choices: every entry,
// or the candidates when it names several.
std::variant<std::size_t, std::string> Resolve(const PresentDevices& devices,
                                               const std::string& wanted, const char* kind) {
    if (devices.entries.empty()) return std::string("there is no MIDI ") + kind + " device";
    const DeviceMatch match = MatchDevice(NameSetsOf(devices), wanted);
    const std::string are = std::string("; the ") + kind + "s are:\n";
    switch (match.result) {
        case DeviceMatch::Result::kFound:
            return match.index;
        case DeviceMatch::Result::kAmbiguous:
            return "\"" + wanted + "\" names more than one " + kind + are +
                   Listing(devices, &match.candidates);
        case DeviceMatch::Result::kNone:
            break;
    }
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos)
        return std::string("no ") + kind + " number " + wanted + are + Listing(devices);
    return std::string("no ") + kind + " \"" + wanted + "\"" + are + Listing(devices);
}

class Session {
public:
    Session(const Options& options, std::FILE* out, std::FILE* err)
        : options_(options),
          err_(err),
          lines_(DescriptorOf(out), &WakeUps::StopAsked()),
          output_(options, lines_, err) {}

    int Go() {
        // Everything that can be wrong with the request is found before anything is opened.
        std::vector<OutgoingMessage> messages;
        if (options_.sendTo) {
            auto parsed = ParseHexMessages(options_.sendHex);
            if (auto* error = std::get_if<std::string>(&parsed)) return BadInput(*error);
            messages = std::move(std::get<0>(parsed));
        }
        const PresentDevices inputs = InputDevicesNow(), outputs = OutputDevicesNow();
        std::optional<std::size_t> inputEntry, linkEntry, sendEntry;
        if (options_.monitor) {
            auto found = Resolve(inputs, options_.input.value_or("0"), "input");
            if (auto* error = std::get_if<std::string>(&found)) return NotFound(*error);
            inputEntry = std::get<std::size_t>(found);
        }
        for (auto [wanted, entry] :
             {std::pair{&options_.link, &linkEntry}, std::pair{&options_.sendTo, &sendEntry}}) {
            if (!*wanted) continue;
            auto found = Resolve(outputs, **wanted, "output");
            if (auto* error = std::get_if<std::string>(&found)) return NotFound(*error);
            *entry = std::get<std::size_t>(found);
        }

        if (inputEntry && !output_.Open(ShownName(inputs.entries[*inputEntry]))) return kExitFailed;
        WakeUps wakeUps;
        if (!wakeUps.Ok()) return Failed("cannot make a pipe to wait on");
        int status = kExitOk;
        try {
            if (inputEntry) OpenInput(inputs, *inputEntry);
            if (linkEntry) link_ = OpenOutput(outputs, *linkEntry);
            if (sendEntry) {
                send_ = linkEntry == sendEntry ? link_.get()
                                               : (sendOwn_ = OpenOutput(outputs, *sendEntry)).get();
                Send(messages);
            }
            if (monitor_) Monitor(wakeUps);
        } catch (const Exception& error) {
            std::fprintf(err_, "traqueta: %s\n", error.what());
            status = kExitFailed;
        }
        status = std::max(status, Finish());
        return status;
    }

private:
    int BadInput(const std::string& text) {
        std::fprintf(err_, "traqueta: %s\n", text.c_str());
        if (text.back() != '\n') std::fputs("See traqueta --help.\n", err_);
        return kExitBadInput;
    }
    int Failed(const std::string& text) {
        std::fprintf(err_, "traqueta: %s\n", text.c_str());
        return kExitFailed;
    }
    // A device that is not found is bad input, unless a system did not answer: its devices
    // are then unknown, not missing.
    int NotFound(const std::string& text) {
        if (const char* silent = SilentMidiSystem()) return Failed(SilenceText(silent));
        return BadInput(text);
    }

    void OpenInput(const PresentDevices& inputs, std::size_t entry) {
        monitor_ = std::make_unique<MonitorSession>(kPipePace);
        TMidiInput& input = monitor_->Input();
        if (options_.showClock) input.SetFilteredMessages({});
        input.SetDeviceID(inputs.numbers[entry]);
        if (input.ProductName() != inputs.entries[entry].name)
            throw Exception("the inputs changed while starting; try again");
        input.OnMidiInput = [this](TObject*) { TakeMessage(); };
        input.OnOverflow = [this](TObject*) { monitor_->CountOverflow(); };
        input.Open();
        input.Start();
    }

    std::unique_ptr<TMidiOutput> OpenOutput(const PresentDevices& outputs, std::size_t entry) {
        auto output = std::make_unique<TMidiOutput>(nullptr);
        output->SetDeviceID(outputs.numbers[entry]);
        if (output->ProductName() != outputs.entries[entry].name)
            throw Exception("the outputs changed while starting; try again");
        if (!output->Open()) {
            std::string text;
            output->DriverErrorText(output->Error(), text);
            throw Exception("cannot open output \"" + output->ProductName() + "\": " + text);
        }
        return output;
    }

    // A short message is sent once the system took it; a block only once the system handed it
    // back done (its MOM_DONE), which Finish waits for.
    void Send(const std::vector<OutgoingMessage>& messages) {
        for (const OutgoingMessage& m : messages) {
            if (m.IsSysex()) {
                send_->PutLong(m.bytes.data(), static_cast<std::uint16_t>(m.bytes.size()));
                ++blocksHandedOver_;
            } else {
                send_->PutShort(m.bytes[0], m.bytes.size() > 1 ? m.bytes[1] : 0,
                                m.bytes.size() > 2 ? m.bytes[2] : 0);
                ++sent_;
            }
        }
    }

    void TakeMessage() {
        MonitorMessage message = monitor_->Take();
        if (!message) return;
        output_.Put(*monitor_, message);
        if (!link_ || linkStopped_) return;
        // The same forwarding as the window's LINK: a message may be held back a moment while
        // the guard tells a loop from a source that repeats itself, and a loop stops it.
        if (forwarder_.Incoming(std::move(message.event)) == FeedbackLoop::Verdict::kLoop)
            StopLink();
    }

    // --link's send: an output's refusal is said once and counted, and forwarding goes on.
    bool Forward(const TMyMidiEvent& event) {
        try {
            link_->PutMidiEvent(event);
            return true;
        } catch (const Exception& error) {
            if (++linkErrors_ == 1) std::fprintf(err_, "traqueta: --link: %s\n", error.what());
            return false;
        }
    }
    // What the guard holds goes out once its hold is over, also while no message comes.
    void ForwardDue() {
        if (link_ && !linkStopped_) forwarder_.ForwardDue();
    }
    std::optional<std::chrono::milliseconds> UntilDue() {
        if (!link_ || linkStopped_) return std::nullopt;
        return forwarder_.UntilDue();
    }

    // What the output sent came back to the input: forwarding stops for the rest of the run (the
    // monitor goes on), with what was held sent and the notes it left sounding ended.
    void StopLink() {
        linkStopped_ = true;
        std::fprintf(err_,
                     "traqueta: --link stopped: what it forwarded came back to the input (held "
                     "back a moment, it came back later with the same gap), so it would go round "
                     "for ever; the output \"%s\" reaches the input \"%s\"\n",
                     link_->ProductName().c_str(), monitor_->Input().ProductName().c_str());
        EndLink();
    }
    // Forwarding ends: the held messages go out, then the notes forwarded and not ended yet.
    void EndLink() {
        forwarder_.ForwardHeld();
        for (const auto& note : forwarder_.TakeSounding()) Forward(*ForwardedNotes::NoteOff(note));
    }

    static bool Stopping() { return WakeUps::StopAsked().load() != 0; }

    void Monitor(WakeUps& wakeUps) {
        const auto start = Clock::now();
        std::optional<Clock::time_point> deadline;
        if (options_.seconds)
            deadline = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(*options_.seconds));
        auto nextDeviceCheck = start + MonitorSession::kDevicePoll;
        for (;;) {
            while (ProcessMessages(8ms) && !Stopping()) {
            }
            if (Stopping()) break;
            if (lines_.Failed()) break;
            const auto now = Clock::now();
            if (deadline && now >= deadline) break;
            if (now >= nextDeviceCheck) {
                nextDeviceCheck = now + MonitorSession::kDevicePoll;
                output_.Flush();
                if (monitor_->DeviceGone(InputDevicesNow())) {
                    std::fprintf(err_, "traqueta: input \"%s\" went away\n",
                                 monitor_->Input().ProductName().c_str());
                    break;
                }
            }
            auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextDeviceCheck - now);
            if (deadline)
                wait =
                    std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
            wait = std::max(wait, std::chrono::milliseconds(0));
            ForwardDue();
            if (const auto due = UntilDue()) wait = std::min(wait, *due);
            // Forwarding, every message is taken as it comes, as the window's LINK does: a nap
            // would be heard as late notes.
            const std::uint64_t printed = monitor_->Counts().received - printedAtFlush_;
            if (printed > 0) {
                lines_.Flush();
                printedAtFlush_ += printed;
                if (!link_) {
                    wakeUps.Nap(std::min(monitor_->NapAfter(now, printed), wait));
                    continue;
                }
            }
            monitor_->Quiet();
            wakeUps.Wait(wait);
        }
    }

    // Stops the input, prints what it still holds, closes everything (every block back from
    // the outputs first), and prints the summary. The exit status of the run so far.
    int Finish() {
        int status = kExitOk;
        try {
            if (monitor_) {
                // What arrived before the stop is printed too.
                monitor_->Finish([] { ProcessMessages(); });
                monitor_->TakeHidden();
            }
        } catch (const Exception& error) {
            std::fprintf(err_, "traqueta: %s\n", error.what());
            status = kExitFailed;
        }
        if (link_ && !linkStopped_) EndLink();
        lines_.Flush();
        // A reader that went away (a pipe's end closed, as by `| head -1`) ends the run
        // quietly; any other failure to write is the run's failure.
        if (lines_.Error() == EPIPE) {
            std::fputs("traqueta: the output was closed\n", err_);
        } else if (lines_.Failed()) {
            std::fprintf(err_, "traqueta: cannot write the output: %s\n",
                         std::strerror(lines_.Error()));
            status = kExitFailed;
        }
        if (!output_.Finish()) status = std::max(status, kExitFailed);
        for (TMidiOutput* output : {send_ == link_.get() ? nullptr : send_, link_.get()}) {
            if (!output) continue;
            const auto until = Clock::now() + kBlocksBack;
            while (output->BlocksInFlight() > 0 && Clock::now() < until)
                if (!ProcessMessages(5ms)) std::this_thread::sleep_for(1ms);
            const std::size_t unconfirmed = output->BlocksInFlight();
            if (output == send_)
                sent_ += blocksHandedOver_ - std::min(unconfirmed, blocksHandedOver_);
            if (unconfirmed > 0) {
                std::fprintf(err_,
                             "traqueta: output \"%s\" did not confirm %zu block(s) handed over to "
                             "it; they were taken back, perhaps partly sent\n",
                             output->ProductName().c_str(), unconfirmed);
                status = std::max(status, kExitFailed);
            }
            if (output == send_) unconfirmed_ = unconfirmed;
        }
        const MonitorCounts counts = monitor_ ? monitor_->Counts() : MonitorCounts{};
        monitor_.reset();
        sendOwn_.reset();
        link_.reset();
        ProcessMessages();
        if (options_.monitor) {
            // The system may have dropped messages without saying how many: the count of
            // losses is then only a lower bound, and says so. The messages counted are those
            // whose line reached the output and those a filter left out; the lines that could
            // not be written are said apart, never as shown.
            std::string unwritten;
            if (lines_.NotWritten() > 0)
                unwritten = ", " + std::to_string(lines_.NotWritten()) + " not written (" +
                            (lines_.Failed() ? std::strerror(lines_.Error()) : "interrupted") + ")";
            std::fprintf(
                err_,
                "traqueta: %llu messages, %s%llu lost (%llu bytes of sysex lost)%s; hidden by "
                "the filter: %llu F8 (Timing Clock), %llu FE (Active Sensing)",
                static_cast<unsigned long long>(lines_.Written() + output_.Filtered()),
                counts.lostAtLeast ? "at least " : "",
                static_cast<unsigned long long>(counts.lostMessages),
                static_cast<unsigned long long>(counts.lostBytes), unwritten.c_str(),
                static_cast<unsigned long long>(counts.hidden.Clock),
                static_cast<unsigned long long>(counts.hidden.ActiveSensing));
            if (output_.Filtering())
                std::fprintf(err_, "; %llu filtered out by --only/--channel",
                             static_cast<unsigned long long>(output_.Filtered()));
            // Their lines look like whole blocks': said apart, since only here is it told.
            if (counts.cutBlocks > 0)
                std::fprintf(err_,
                             "; %llu sysex block(s) ended without F7 (cut short by the source, "
                             "or the system dropped the rest)",
                             static_cast<unsigned long long>(counts.cutBlocks));
            std::fputc('\n', err_);
        }
        if (linkStopped_) status = std::max(status, kExitFailed);
        if (linkErrors_ > 0) {
            std::fprintf(err_, "traqueta: --link: %llu message(s) could not be forwarded\n",
                         static_cast<unsigned long long>(linkErrors_));
            status = std::max(status, kExitFailed);
        }
        if (options_.sendTo) {
            if (unconfirmed_ > 0)
                std::fprintf(err_,
                             "traqueta: %llu message(s) sent, %zu more handed over but not "
                             "confirmed\n",
                             static_cast<unsigned long long>(sent_), unconfirmed_);
            else
                std::fprintf(err_, "traqueta: %llu message(s) sent\n",
                             static_cast<unsigned long long>(sent_));
        }
        if (counts.lostMessages > 0 || counts.lostBytes > 0 || counts.cutBlocks > 0)
            status = std::max(status, kExitLost);
        return status;
    }

    const Options& options_;
    std::FILE* err_;
    LineWriter lines_;  // before output_, which writes through it
    MonitorOutput output_;
    std::unique_ptr<MonitorSession> monitor_;
    std::unique_ptr<TMidiOutput> link_;
    std::unique_ptr<TMidiOutput> sendOwn_;
    TMidiOutput* send_ = nullptr;
    std::uint64_t printedAtFlush_ = 0, sent_ = 0, linkErrors_ = 0;
    // --link's forwarding to link_, through the feedback guard.
    LinkForwarder forwarder_{[this](const TMyMidiEvent& event) { return Forward(event); }};
    bool linkStopped_ = false;                            // the guard found a loop
    std::size_t blocksHandedOver_ = 0, unconfirmed_ = 0;  // --send's blocks
};

}  // namespace

int Run(const Options& options, std::FILE* out, std::FILE* err) {
    if (options.action == Options::Action::kList) {
        std::fprintf(out, "Inputs:\n%sOutputs:\n%s", Listing(InputDevicesNow()).c_str(),
                     Listing(OutputDevicesNow()).c_str());
        std::fflush(out);
        // What answered is listed; the rest is said, and the list is not taken for whole.
        if (const char* silent = SilentMidiSystem()) {
            std::fprintf(err, "traqueta: %s\n", SilenceText(silent).c_str());
            return kExitFailed;
        }
        return kExitOk;
    }
    return Session(options, out, err).Go();
}

std::optional<int> Main(int argc, char** argv, const char* version, ServicesFactory services) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = ParseOptions(args);
#ifdef _WIN32
    // A window program has no console of its own: what it prints goes to the one it was
    // started from, once the command line asks for more than the window.
    const auto* asked = std::get_if<Options>(&parsed);
    if (!asked || asked->action != Options::Action::kWindow) OpenStandardDescriptors();
#endif
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "traqueta: %s\nSee traqueta --help.\n", error->c_str());
        return kExitBadInput;
    }
    const Options& options = std::get<Options>(parsed);
    // Everything but the window and a --send alone prints on standard output: with nowhere to
    // print, nothing is opened.
    const bool prints = options.action != Options::Action::kWindow &&
                        (options.action != Options::Action::kRun || options.monitor);
    if (prints && !WritableDescriptor(DescriptorOf(stdout))) {
        std::fputs(
            "traqueta: the standard output is closed (or not open for writing): there is "
            "nowhere to print\n",
            stderr);
        return kExitFailed;
    }
    switch (options.action) {
        case Options::Action::kWindow:
            return std::nullopt;
        case Options::Action::kHelp:
            std::fputs(kHelpText, stdout);
            return kExitOk;
        case Options::Action::kVersion:
            std::printf("traqueta %s\n", version);
            return kExitOk;
        case Options::Action::kList:
        case Options::Action::kRun:
            break;
    }
    std::unique_ptr<MidiServices> current = services ? services() : nullptr;
    if (!current) {
        std::fputs("traqueta: this build has no MIDI device services\n", stderr);
        return kExitFailed;
    }
    ScopedMidiServices use(*current);
    return Run(options, stdout, stderr);
}

}  // namespace traqueta::cli
