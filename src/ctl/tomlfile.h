// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

// The station's hand-written files (plans, station files) are read with exceptions off, so that
// a bad file is a value to report, and without toml++'s wide-string paths on Windows: the
// file's bytes are read here and given as text.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

namespace Ctl {

struct TomlFile {
    std::optional<toml::table> table;
    QByteArray bytes;  // the file's bytes as read, for its SHA-256
    QString error;     // the file, where it can be said the line, and the cause
};

// The TOML file at `path`, `what` it is in words ("测试计划"): read whole in bounded memory,
// as UTF-8 (a byte order mark read), its nesting bounded before the parser recurses.
TomlFile readTomlFile(const QString& path, const QString& what);

inline int tomlLine(const toml::node& node) {
    return int(node.source().begin.line);
}

inline QString tomlText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace Ctl
