// SPDX-License-Identifier: MIT
// Unix: standard output and standard error are where the text goes; a terminal reads UTF-8.
#include <QByteArray>
#include <cstdio>

#include "output.h"

namespace Output {

bool print(Stream stream, const QString& text) {
    std::FILE* file = stream == Stream::Err ? stderr : stdout;
    const QByteArray bytes = text.toUtf8();
    const bool written =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    return std::fflush(file) == 0 && written;
}

void tell(Stream stream, const QString& text) {
    print(stream, text);
}

}  // namespace Output
