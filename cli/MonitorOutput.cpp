#include "cli/MonitorOutput.h"

namespace traqueta::cli {

MonitorOutput::MonitorOutput(const Options& options, std::FILE* out, std::FILE* err)
    : options_(options), out_(out), err_(err), filter_{options.onlyKinds, options.channels} {}

bool MonitorOutput::Open(const std::string& input) {
    if (!options_.record) return true;
    record_ = std::make_unique<MidiFileWriter>();
    if (record_->Open(*options_.record, input)) return true;
    std::fprintf(err_, "traqueta: --record: %s\n", record_->Error().c_str());
    return false;
}

void MonitorOutput::Put(MonitorSession& session, const MonitorMessage& message) {
    if (record_ && !record_->Write(*message.event)) ReportRecordError();
    if (!filter_.Shows(*message.event)) {
        ++filtered_;
        return;
    }
    const Options::Format format = options_.format.value_or(Options::Format::kLine);
    if (format != Options::Format::kDecoded) {
        std::fwrite(message.line.data(), 1, message.line.size(), out_);
        if (format == Options::Format::kBoth) std::fputc('\t', out_);
    }
    if (format != Options::Format::kLine) {
        std::fprintf(out_, "+%lu ms\t", static_cast<unsigned long>(message.sincePrevious));
        const std::string_view decoded = session.Decoded(message);
        std::fwrite(decoded.data(), 1, decoded.size(), out_);
    }
    std::fputc('\n', out_);
}

void MonitorOutput::Flush() {
    if (record_ && !record_->Flush()) ReportRecordError();
}

bool MonitorOutput::Finish() {
    if (!record_) return true;
    const bool finished = record_->Finish();
    if (!finished) {
        ReportRecordError();
    } else {
        std::fprintf(err_, "traqueta: --record: %s written\n", options_.record->c_str());
    }
    return finished && !recordErrorSaid_;
}

void MonitorOutput::ReportRecordError() {
    if (recordErrorSaid_) return;
    recordErrorSaid_ = true;
    std::fprintf(err_, "traqueta: --record: %s\n", record_->Error().c_str());
}

}  // namespace traqueta::cli
