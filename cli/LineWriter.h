// The printed lines on their way to standard output, written with write(2) (WriteFile on
// Windows) so that what reached the output is known line by line: a summary counts only the
// lines actually written, and a write that fails is told apart from a reader that went away.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace traqueta::cli {

class LineWriter {
public:
    // `fd` is not owned. A write that `stop` (set by a signal's handler) interrupts gives up:
    // what was not written by then counts as not written, and the run is ending anyway.
    LineWriter(int fd, const std::atomic<int>* stop);

    // One line with its '\n', kept until Flush (or written at once when much is kept). Once
    // the output has failed, the line only counts as not written.
    void Add(const char* text, std::size_t size);
    // Writes every kept line (waiting while the output is full); false once the output failed.
    bool Flush();

    // The output failed; Error() says how: EPIPE when its reader went away (a pipe's end
    // closed, as by `| head -1`), otherwise the system's reason.
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }
    std::uint64_t Written() const { return written_; }        // whole lines that reached it
    std::uint64_t NotWritten() const { return notWritten_; }  // lines that did not

private:
    static constexpr std::size_t kFlushAt = 1 << 16;

    int fd_;
    const std::atomic<int>* stop_;
    std::string held_;
    std::uint64_t heldLines_ = 0;
    std::uint64_t written_ = 0, notWritten_ = 0;
    int error_ = 0;
};

}  // namespace traqueta::cli
