/*
 * Takes each monitored message to the recording and to the printed lines. Open comes first, as it
 * creates the recorder that Put, Flush and Finish use; without a recording that pointer stays null
 * and those steps are skipped. A recording error is told once and does not stop the printing.
 */
#include "cli/MonitorOutput.h"

namespace traqueta::cli {

// Options and lines are kept by reference, so both must outlive this object.
MonitorOutput::MonitorOutput(const Options& options, LineWriter& lines, std::FILE* err)
    : options_(options), lines_(lines), err_(err), filter_{options.onlyKinds, options.channels} {}

bool MonitorOutput::Open(const std::string& input) {
    if (!options_.record) return true;
    record_ = std::make_unique<MidiFileWriter>();
    if (record_->Open(*options_.record, input)) return true;
    std::fprintf(err_, "traqueta: --record: %s\n", record_->Error().c_str());
    return false;
}

void MonitorOutput::Put(MonitorSession& session, const MonitorMessage& message) {
    // Recording comes before the filter, so the file also gets the messages that are not printed.
    if (record_ && !record_->Write(*message.event)) ReportRecordError();
    if (!filter_.Shows(*message.event)) {
        ++filtered_;
        return;
    }
    const Options::Format format = options_.format.value_or(Options::Format::kLine);
    line_.clear();
    if (format != Options::Format::kDecoded) {
        line_ += message.line;
        if (format == Options::Format::kBoth) line_ += '\t';
    }
    // In kBoth format the result reads: line, tab, "+12 ms", tab, decoded text.
    if (format != Options::Format::kLine) {
        line_ += '+';
        line_ += std::to_string(message.sincePrevious);
        line_ += " ms\t";
        line_ += session.Decoded(message);
    }
    line_ += '\n';
    // LineWriter counts lines by their '\n', so each call must hand over exactly one.
    lines_.Add(line_.data(), line_.size());
}

// Only the recording is flushed here; the printed lines stay with the LineWriter.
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
    // An earlier failed write makes the result false even if the ending itself succeeded.
    return finished && !recordErrorSaid_;
}

void MonitorOutput::ReportRecordError() {
    if (recordErrorSaid_) return;
    recordErrorSaid_ = true;
    std::fprintf(err_, "traqueta: --record: %s\n", record_->Error().c_str());
}

}  // namespace traqueta::cli
