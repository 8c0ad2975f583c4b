// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// What a program prints for the person or the script that started it. To a console the text
// goes as its characters (on Windows through the console's own UTF-16 call, whatever the
// console's code page), to a file or a pipe as UTF-8; on Windows line ends become CRLF, as
// Windows programs write them. One file per platform: output_unix.cpp, output_windows.cpp.
namespace Output {

enum class Stream { Out, Err };

// False when the stream takes no more (a pipe whose reader is gone) or leads nowhere.
bool print(Stream stream, const QString& text);

// As print, for a window program: where nobody would see the text (on Windows, a program
// started with neither a console nor a file or pipe for the stream), it is shown in a
// message box instead, as an error when `stream` is Err.
void tell(Stream stream, const QString& text);

}  // namespace Output
