#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "cli/StandardDescriptors.h"

namespace traqueta::cli {

namespace {

bool g_readOnly[3] = {};  // put in place of a missing standard output: writes fail

bool Redirected(HANDLE handle) {
    // A window program started from a console without redirection has no handle at all (or one
    // the system does not know); anything else (a file, a pipe, NUL, the console) was given.
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Makes `fd` (0, 1 or 2) the C library's descriptor of `handle`, which it then owns.
void Bind(int fd, HANDLE handle, int flags) {
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (opened < 0) {
        CloseHandle(handle);
        return;
    }
    if (opened != fd) {
        _dup2(opened, fd);
        _close(opened);
    }
}

UINT g_consolePage = 0;  // the console's output code page before ours, put back at exit

void PutBackConsolePage() { SetConsoleOutputCP(g_consolePage); }

}  // namespace

void OpenStandardDescriptors() {
    // Already attached is as good (wine gives a window program its starter's console).
    const bool console =
        AttachConsole(ATTACH_PARENT_PROCESS) != FALSE || GetLastError() == ERROR_ACCESS_DENIED;
    static constexpr DWORD kWhich[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const HANDLE given = GetStdHandle(kWhich[fd]);
        const bool input = fd == 0;
        if (Redirected(given)) {
            // The C library took the handles it found at start; bind one it missed.
            if (_get_osfhandle(fd) < 0) {
                HANDLE own = nullptr;
                if (DuplicateHandle(GetCurrentProcess(), given, GetCurrentProcess(), &own, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS))
                    Bind(fd, own, input ? _O_RDONLY : _O_WRONLY);
            }
        } else {
            const wchar_t* name = console ? (input ? L"CONIN$" : L"CONOUT$") : L"NUL";
            // Without a console, standard output is NUL opened for reading: nowhere to print.
            const bool readOnly = input || (!console && fd == 1);
            const HANDLE opened =
                CreateFileW(name, readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (opened == INVALID_HANDLE_VALUE) continue;
            SetStdHandle(kWhich[fd], opened);
            Bind(fd, opened, readOnly ? _O_RDONLY : _O_WRONLY);
            g_readOnly[fd] = readOnly && !input;
        }
        if (!input) _setmode(fd, _O_BINARY);
    }
    // Names are printed in UTF-8, as on every other platform: the console is told so for the
    // run (it is the starter's too, so its own page comes back at exit).
    DWORD mode = 0;
    if (console && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        g_consolePage = GetConsoleOutputCP();
        if (g_consolePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
            std::atexit(&PutBackConsolePage);
    }
}

bool WritableDescriptor(int fd) {
    if (_get_osfhandle(fd) < 0) return false;
    return fd < 0 || fd > 2 || !g_readOnly[fd];
}

int DescriptorOf(std::FILE* file) { return _fileno(file); }

}  // namespace traqueta::cli
