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
//
// Exit status 0 when the step did what it says, 1 otherwise (with the reason on stderr).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring step = argc > 1 ? argv[1] : L"";
    if (step == L"main" && argc == 3) return ShowMain(_wtof(argv[2]));
    if (step == L"boxes" && argc == 4) return ShowBoxes(_wtof(argv[2]), _wtoi(argv[3]));
    if (step == L"copy-box" && argc == 2) return CopyBox();
    if (step == L"close-boxes" && argc == 2) return CloseBoxes();
    if (step == L"close" && argc == 2) return CloseMain();
    std::fprintf(stderr,
                 "usage: window_probe main SECONDS | boxes SECONDS N | copy-box | "
                 "close-boxes | close\n");
    return 2;
}
