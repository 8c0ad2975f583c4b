// SPDX-License-Identifier: MIT
// Unix: standard output and standard error are where the text goes; a terminal reads UTF-8.
#include <QByteArray>
#include <cstdio>

#include "output.h"

namespace Output {

void print(Stream stream, const QString& text) {
    std::FILE* file = stream == Stream::Err ? stderr : stdout;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fflush(file);
}

void tell(Stream stream, const QString& text) {
    print(stream, text);
}

}  // namespace Output
