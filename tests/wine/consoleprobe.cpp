// SPDX-License-Identifier: MIT
// A console of its own for one program, and what the program left on it read back.
//   consoleprobe OUTPUT HOW PROGRAM [ARGUMENT...]
// starts PROGRAM in a new console and, when it ends, writes to the file OUTPUT (UTF-8) the line
// "status N" (or "status waited" for a program still running after 20 s, then ended) and then the
// console's lines as the console holds them (its characters, read through the console's own UTF-16
// call). HOW is "handles" (the program inherits the console's handles as its standard handles, as
// from cmd or PowerShell) or "attach" (it is given no standard handles and has its parent's console
// to attach to).
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring quoted(const std::wstring& argument) {
    std::wstring text = L"\"";
    for (const wchar_t c : argument) {
        if (c == L'"') {
            text += L'\\';
        }
        text += c;
    }
    return text + L'"';
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

// Every line of the screen buffer up to the cursor, trailing blanks dropped.
std::wstring shown(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) {
        return L"(no screen buffer)\n";
    }
    std::wstring text;
    std::vector<wchar_t> row(size_t(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, row.data(), DWORD(row.size()), COORD{0, y}, &read);
        std::wstring line(row.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        text += line + L'\n';
    }
    return text;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    if (argc < 4) {
        return 2;
    }
    const std::wstring how = argv[2];
    FreeConsole();
    if (!AllocConsole()) {
        return 3;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        return 4;
    }
    std::wstring commandLine = quoted(argv[3]);
    for (int i = 4; i < argc; ++i) {
        commandLine += L' ' + quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (how == L"handles") {
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[3], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 5;
    }
    // A program that waits (a message box nobody sees) is ended and reported as "status
    // waited".
    std::string status = "waited";
    if (WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = std::to_string(code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    const std::string report = "status " + status + "\n" + utf8(shown(output));
    const HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE ||
        !WriteFile(file, report.data(), DWORD(report.size()), &written, nullptr)) {
        return 6;
    }
    CloseHandle(file);
    return 0;
}
