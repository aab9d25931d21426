// Prints a program file's version record as Windows itself reads it (GetFileVersionInfo): its
// own, or that of the file named on the command line. It is linked with traqueta.exe's manifest
// and version record, so the Windows build without Qt shows that they compile and read back.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* path = argc > 1 ? argv[1] : self;

    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &unused);
    std::vector<char> record(size);
    if (!size || !GetFileVersionInfoW(path, 0, size, record.data())) {
        std::fprintf(stderr, "no version record (error %lu)\n", GetLastError());
        return 1;
    }
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(record.data(), L"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        std::fprintf(stderr, "the version record has no fixed part\n");
        return 1;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("file version %u.%u.%u.%u, product version %u.%u.%u.%u\n",
                HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
                HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));

    // The strings live in the block of the first language and code page the record lists.
    if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 2 * sizeof(WORD)) {
        std::printf("no string table\n");
        return 0;
    }
    const auto* translation = static_cast<const WORD*>(value);
    wchar_t block[64];
    swprintf(block, 64, L"\\StringFileInfo\\%04X%04X\\", translation[0], translation[1]);
    for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
        const std::wstring key = std::wstring(block) + name;
        if (VerQueryValueW(record.data(), key.c_str(), &value, &length) && length > 0) {
            std::printf("%ls: %ls\n", name, static_cast<const wchar_t*>(value));
        } else {
            std::printf("%ls: none\n", name);
        }
    }
    return 0;
}
