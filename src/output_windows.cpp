// SPDX-License-Identifier: MIT
// Windows: a stream is the handle the program was given for it, or, for a window program
// started without one, the console it is attached to or its parent's. A console gets the
// text through WriteConsoleW, so its Chinese shows whatever code page the console has; a
// file or a pipe gets UTF-8.
#include <windows.h>
#include <QByteArray>
#include <QCoreApplication>

#include "output.h"

namespace Output {
namespace {

bool usable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    return GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// A console is attached when the program was started in one (a console program, or a window
// program that inherited it: AttachConsole then fails with "access denied"), or when the
// parent process has one to attach to.
HANDLE consoleOutput() {
    static const HANDLE console = [] {
        if (GetConsoleWindow() == nullptr && !AttachConsole(ATTACH_PARENT_PROCESS) &&
            GetLastError() != ERROR_ACCESS_DENIED) {
            return INVALID_HANDLE_VALUE;
        }
        return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }();
    return console;
}

HANDLE handleFor(Stream stream) {
    const HANDLE given = GetStdHandle(stream == Stream::Err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    return usable(given) ? given : consoleOutput();
}

bool writeConsole(HANDLE console, const QString& text) {
    const auto* characters = reinterpret_cast<const wchar_t*>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        // The console takes a bounded amount at once; a character of two UTF-16 units stays
        // whole.
        qsizetype chunk = qMin<qsizetype>(left, 8192);
        if (chunk < left && QChar::isHighSurrogate(characters[chunk - 1])) {
            --chunk;
        }
        DWORD written = 0;
        if (!WriteConsoleW(console, characters, DWORD(chunk), &written, nullptr) || written == 0) {
            return false;
        }
        characters += written;
        left -= written;
    }
    return true;
}

bool writeBytes(HANDLE file, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, DWORD(left), &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool printTo(HANDLE handle, const QString& text) {
    if (!usable(handle)) {
        return false;
    }
    QString windowsText = text;
    windowsText.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) ? writeConsole(handle, windowsText)
                                         : writeBytes(handle, windowsText.toUtf8());
}

}  // namespace

bool print(Stream stream, const QString& text) {
    return printTo(handleFor(stream), text);
}

void tell(Stream stream, const QString& text) {
    if (printTo(handleFor(stream), text)) {
        return;
    }
    const UINT icon = stream == Stream::Err ? MB_ICONERROR : MB_ICONINFORMATION;
    MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.utf16()),
                reinterpret_cast<const wchar_t*>(QCoreApplication::applicationName().utf16()),
                MB_OK | icon);
}

}  // namespace Output
