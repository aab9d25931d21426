// Looks at traqueta's windows from outside, through the system's own window functions, for the
// smoke test of the Windows program (scripts/smoke-windows-app). Qt draws its widgets itself,
// so the only texts the system can tell are window captions; a message box's text is read the
// way a user can take it: Ctrl+C in the box copies its title and text to the clipboard.
//
//   window_probe main SECONDS        wait for the program's main window; print its caption,
//                                    client size, client origin and frame on the screen
//   window_probe boxes SECONDS N     wait until the program has N other windows on screen
//                                    (its message boxes); print how many and their captions
//   window_probe copy-box            Ctrl+C in the one box; print what reached the clipboard
//   window_probe close-boxes         close every box (as its OK would)
//   window_probe close               close the main window (as its close button would)
//   window_probe devices             the MIDI inputs and outputs as the system lists them to any
//                                    program (one "input N: NAME" / "output N: NAME" a line)
//   window_probe click X Y           a left click at X,Y of the main window's client area
//   window_probe press X Y           the press alone (the button stays down) ...
//   window_probe release X Y         ... and its release
//   window_probe save-lines PATH     Ctrl+S in the focused input pane, PATH typed into the save
//                                    dialog that opens, Enter; waits until the file is there
//
// Exit status 0 when the step did what it says, 1 otherwise (with the reason on stderr).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring Caption(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::vector<HWND> VisibleTopLevel() {
    std::vector<HWND> all;
    EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            if (IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

// The main window: the visible top-level Qt window that no other window owns. The program is
// the only Qt program in the smoke test's private wine prefix.
HWND MainWindow() {
    for (HWND window : VisibleTopLevel())
        if (ClassOf(window).rfind(L"Qt", 0) == 0 && !GetWindow(window, GW_OWNER)) return window;
    return nullptr;
}

// The program's other visible top-level windows: its message boxes.
std::vector<HWND> Boxes(HWND main) {
    DWORD program = 0;
    GetWindowThreadProcessId(main, &program);
    std::vector<HWND> boxes;
    for (HWND window : VisibleTopLevel()) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == program && window != main) boxes.push_back(window);
    }
    return boxes;
}

HWND WaitForMain(double seconds) {
    for (DWORD start = GetTickCount();;) {
        if (HWND main = MainWindow()) return main;
        if (GetTickCount() - start > seconds * 1000) return nullptr;
        Sleep(100);
    }
}

int Fail(const char* why) {
    std::fprintf(stderr, "window_probe: %s\n", why);
    return 1;
}

int ShowMain(double seconds) {
    HWND main = WaitForMain(seconds);
    if (!main) {
        for (HWND window : VisibleTopLevel())
            std::fprintf(stderr, "  visible: \"%s\" (%s)\n", Utf8(Caption(window)).c_str(),
                         Utf8(ClassOf(window)).c_str());
        return Fail("no main window appeared");
    }
    RECT client{}, frame{};
    GetClientRect(main, &client);
    GetWindowRect(main, &frame);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    std::printf("caption: %s\n", Utf8(Caption(main)).c_str());
    std::printf("client: %ldx%ld\n", client.right - client.left, client.bottom - client.top);
    std::printf("origin: %ld %ld\n", origin.x, origin.y);
    std::printf("frame: %ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
    return 0;
}

// Waits up to `seconds` for exactly `expected` boxes, then a little longer to see that no
// further box follows; prints what is there either way.
int ShowBoxes(double seconds, size_t expected) {
    HWND main = MainWindow();
    if (!main) return Fail("no main window");
    std::vector<HWND> boxes;
    for (DWORD start = GetTickCount(); GetTickCount() - start <= seconds * 1000; Sleep(100)) {
        boxes = Boxes(main);
        if (boxes.size() >= expected) break;
    }
    Sleep(1000);
    boxes = Boxes(main);
    std::printf("boxes: %zu\n", boxes.size());
    for (HWND box : boxes) std::printf("box caption: %s\n", Utf8(Caption(box)).c_str());
    return boxes.size() == expected ? 0 : 1;
}

void Key(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
}

std::wstring ClipboardText() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void EmptyClipboard_() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

int CopyBox() {
    HWND main = MainWindow();
    if (!main) return Fail("no main window");
    const std::vector<HWND> boxes = Boxes(main);
    if (boxes.size() != 1) return Fail("not exactly one box");
    EmptyClipboard_();
    SetForegroundWindow(boxes[0]);
    Sleep(300);
    if (GetForegroundWindow() != boxes[0]) return Fail("the box does not take the keyboard");
    Key(VK_CONTROL, true);
    Key('C', true);
    Key('C', false);
    Key(VK_CONTROL, false);
    for (int i = 0; i < 50; ++i, Sleep(100)) {
        const std::wstring text = ClipboardText();
        if (text.empty()) continue;
        std::printf("%s\n", Utf8(text).c_str());
        return 0;
    }
    return Fail("nothing reached the clipboard");
}

int CloseBoxes() {
    HWND main = MainWindow();
    if (!main) return Fail("no main window");
    for (HWND box : Boxes(main)) PostMessageW(box, WM_CLOSE, 0, 0);
    for (int i = 0; i < 50; ++i, Sleep(100))
        if (Boxes(main).empty()) return 0;
    return Fail("a box stayed open");
}

int CloseMain() {
    HWND main = MainWindow();
    if (!main) return Fail("no main window");
    PostMessageW(main, WM_CLOSE, 0, 0);
    return 0;
}

// The multimedia library is loaded here, not linked: the probe is built with no library but
// the system's default ones (scripts/test-windows).
template <typename Function>
Function Lookup(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

int Devices() {
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (!winmm) return Fail("no winmm.dll");
    using Count = UINT(WINAPI*)();
    using InCaps = MMRESULT(WINAPI*)(UINT_PTR, MIDIINCAPSW*, UINT);
    using OutCaps = MMRESULT(WINAPI*)(UINT_PTR, MIDIOUTCAPSW*, UINT);
    const auto inCount = Lookup<Count>(winmm, "midiInGetNumDevs");
    const auto outCount = Lookup<Count>(winmm, "midiOutGetNumDevs");
    const auto inCaps = Lookup<InCaps>(winmm, "midiInGetDevCapsW");
    const auto outCaps = Lookup<OutCaps>(winmm, "midiOutGetDevCapsW");
    if (!inCount || !outCount || !inCaps || !outCaps) return Fail("winmm.dll lacks a function");
    for (UINT i = 0; i < inCount(); ++i) {
        MIDIINCAPSW caps{};
        if (inCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            std::printf("input %u: %s\n", i, Utf8(caps.szPname).c_str());
    }
    for (UINT i = 0; i < outCount(); ++i) {
        MIDIOUTCAPSW caps{};
        if (outCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            std::printf("output %u: %s\n", i, Utf8(caps.szPname).c_str());
    }
    return 0;
}

// The pointer moved to X,Y of the main window's client area, then `buttons` (down and/or up)
// there, as a mouse would give them.
int Mouse(int x, int y, DWORD buttons) {
    HWND main = MainWindow();
    if (!main) return Fail("no main window");
    POINT at{x, y};
    ClientToScreen(main, &at);
    SetCursorPos(at.x, at.y);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(at.x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
    input.mi.dy = MulDiv(at.y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
    Sleep(50);
    for (DWORD flag : {DWORD{MOUSEEVENTF_LEFTDOWN}, DWORD{MOUSEEVENTF_LEFTUP}}) {
        if (!(buttons & flag)) continue;
        input.mi.dwFlags = flag;
        SendInput(1, &input, sizeof input);
        Sleep(50);
    }
    return 0;
}

void Type(const std::wstring& text) {
    for (wchar_t c : text) {
        INPUT input[2] = {};
        for (INPUT& i : input) {
            i.type = INPUT_KEYBOARD;
            i.ki.wScan = c;
            i.ki.dwFlags = KEYEVENTF_UNICODE;
        }
        input[1].ki.dwFlags |= KEYEVENTF_KEYUP;
        SendInput(2, input, sizeof input[0]);
    }
}

// The lines are saved the way a user saves them: Ctrl+S, a name typed where the dialog puts the
// cursor (its file name), Enter.
int SaveLines(const std::wstring& path) {
    HWND main = MainWindow();
    if (!main) return Fail("no main window");
    DeleteFileW(path.c_str());
    SetForegroundWindow(main);
    Sleep(200);
    Key(VK_CONTROL, true);
    Key('S', true);
    Key('S', false);
    Key(VK_CONTROL, false);
    std::vector<HWND> dialogs;
    // A busy window in a slow machine took more than 15 s to open it.
    for (int i = 0; i < 600 && dialogs.empty(); ++i, Sleep(100)) dialogs = Boxes(main);
    if (dialogs.size() != 1) return Fail("no save dialog opened");
    SetForegroundWindow(dialogs[0]);
    Sleep(3000);  // the dialog fills its name box before it takes keys (slowly in a slow machine)
    Key(VK_CONTROL, true);
    Key('A', true);
    Key('A', false);
    Key(VK_CONTROL, false);
    Type(path);
    Sleep(200);
    Key(VK_RETURN, true);
    Key(VK_RETURN, false);
    for (int i = 0; i < 600; ++i, Sleep(100)) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES && Boxes(main).empty())
            return 0;
    }
    for (HWND box : Boxes(main)) {
        std::fprintf(stderr, "  open: \"%s\" (%s)\n", Utf8(Caption(box)).c_str(),
                     Utf8(ClassOf(box)).c_str());
        EnumChildWindows(
            box,
            [](HWND child, LPARAM) -> BOOL {
                if (IsWindowVisible(child))
                    std::fprintf(stderr, "    %s \"%s\"\n", Utf8(ClassOf(child)).c_str(),
                                 Utf8(Caption(child)).c_str());
                return TRUE;
            },
            0);
    }
    return Fail("the file was not saved");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring step = argc > 1 ? argv[1] : L"";
    if (step == L"main" && argc == 3) return ShowMain(_wtof(argv[2]));
    if (step == L"boxes" && argc == 4) return ShowBoxes(_wtof(argv[2]), _wtoi(argv[3]));
    if (step == L"copy-box" && argc == 2) return CopyBox();
    if (step == L"close-boxes" && argc == 2) return CloseBoxes();
    if (step == L"close" && argc == 2) return CloseMain();
    if (step == L"devices" && argc == 2) return Devices();
    if (step == L"click" && argc == 4)
        return Mouse(_wtoi(argv[2]), _wtoi(argv[3]), MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP);
    if (step == L"press" && argc == 4)
        return Mouse(_wtoi(argv[2]), _wtoi(argv[3]), MOUSEEVENTF_LEFTDOWN);
    if (step == L"release" && argc == 4)
        return Mouse(_wtoi(argv[2]), _wtoi(argv[3]), MOUSEEVENTF_LEFTUP);
    if (step == L"save-lines" && argc == 3) return SaveLines(argv[2]);
    std::fprintf(stderr,
                 "usage: window_probe main SECONDS | boxes SECONDS N | copy-box | "
                 "close-boxes | close | devices | click X Y | press X Y | release X Y | "
                 "save-lines PATH\n");
    return 2;
}
