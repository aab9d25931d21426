#include "cli/LineWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace traqueta::cli {

LineWriter::LineWriter(int fd, const volatile sig_atomic_t* stop) : fd_(fd), stop_(stop) {}

void LineWriter::Add(const char* text, std::size_t size) {
    if (Failed()) {
        ++notWritten_;
        return;
    }
    held_.append(text, size);
    ++heldLines_;
    if (held_.size() >= kFlushAt) Flush();
}

bool LineWriter::Flush() {
    std::size_t done = 0;
    while (!Failed() && done < held_.size()) {
        const ssize_t n = write(fd_, held_.data() + done, held_.size() - done);
        if (n > 0) {
            const auto from = held_.begin() + static_cast<std::ptrdiff_t>(done);
            const auto lines = std::count(from, from + n, '\n');
            written_ += static_cast<std::uint64_t>(lines);
            heldLines_ -= static_cast<std::uint64_t>(lines);
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR && !(stop_ && *stop_)) {
            continue;  // a signal that does not end the run
        } else if (n < 0 && errno == EINTR) {
            break;  // ending: the rest is not written, and that is no fault of the output
        } else {
            error_ = n < 0 ? errno : EIO;
        }
    }
    if (done < held_.size() || Failed()) {
        notWritten_ += heldLines_;  // a line cut short counts as not written
        heldLines_ = 0;
        held_.clear();
        return !Failed();
    }
    held_.clear();
    return true;
}

}  // namespace traqueta::cli
