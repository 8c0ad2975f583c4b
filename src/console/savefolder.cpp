// SPDX-License-Identifier: MIT
#include "console/savefolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString& lastUsed() {
    static QString folder;
    return folder;
}

}  // namespace

QString lastFolder() {
    if (!lastUsed().isEmpty()) {
        return lastUsed();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

void useFolder(const QString& path) {
    // A name typed into a folder that is not there, or into a file: the nearest folder that is.
    QString found = QFileInfo(path).absolutePath();
    while (!QFileInfo(found).isDir() && found != QFileInfo(found).path()) {
        found = QFileInfo(found).path();
    }
    lastUsed() = found;
}
