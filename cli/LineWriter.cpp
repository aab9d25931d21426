#include "cli/LineWriter.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace traqueta::cli {

namespace {

#ifdef _WIN32
// The system's own reasons, as errno: the C library takes a pipe whose reader went away for an
// invalid argument (ERROR_NO_DATA has no entry in its table), and it must read as EPIPE. wine
// answers a Unix pipe's closed end with ERROR_PIPE_NOT_CONNECTED.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return EPIPE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_ACCESS_DENIED:  // a handle open for reading only
        case ERROR_INVALID_HANDLE:
            return EBADF;
        default:
            return EIO;
    }
}

long long WriteSome(int fd, const char* data, std::size_t size) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30)), &written,
                   nullptr)) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    return written;
}
#else
ssize_t WriteSome(int fd, const char* data, std::size_t size) { return write(fd, data, size); }
#endif

}  // namespace

LineWriter::LineWriter(int fd, const std::atomic<int>* stop) : fd_(fd), stop_(stop) {}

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
        const auto n = WriteSome(fd_, held_.data() + done, held_.size() - done);
        if (n > 0) {
            const auto from = held_.begin() + static_cast<std::ptrdiff_t>(done);
            const auto lines = std::count(from, from + n, '\n');
            written_ += static_cast<std::uint64_t>(lines);
            heldLines_ -= static_cast<std::uint64_t>(lines);
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR && !(stop_ && stop_->load())) {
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
