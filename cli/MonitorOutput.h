// What a command-line monitor does with each message it takes: records it (--record), then
// prints it unless --only or --channel leave it out, as the pane's line, decoded, or both
// (--format, --decode). Counts what the filters left out for the summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/LineWriter.h"
#include "cli/MessageFilter.h"
#include "cli/Options.h"
#include "monitor/MidiFileWriter.h"
#include "monitor/MonitorSession.h"

namespace traqueta::cli {

class MonitorOutput {
public:
    // Lines go to `lines` (not owned), the record's errors to `err`.
    MonitorOutput(const Options& options, LineWriter& lines, std::FILE* err);

    // Creates --record's file (named after `input`). False, with the reason on `err`, when it
    // cannot be written.
    bool Open(const std::string& input);
    // One message the session took.
    void Put(MonitorSession& session, const MonitorMessage& message);
    // Now and then: what the record holds goes to the file, which would read whole up to here.
    void Flush();
    // Ends the record's file. False, with the reason on `err`, when the file is incomplete.
    bool Finish();

    bool Filtering() const { return filter_.Active(); }
    std::uint64_t Filtered() const { return filtered_; }

private:
    // Says the record's first failure once.
    void ReportRecordError();

    const Options& options_;
    LineWriter& lines_;
    std::FILE* err_;
    std::string line_;  // one printed line, reused
    MessageFilter filter_;
    std::unique_ptr<MidiFileWriter> record_;
    bool recordErrorSaid_ = false;
    std::uint64_t filtered_ = 0;
};

}  // namespace traqueta::cli
