// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <map>

namespace Ctl {

// A JSON document that QJsonDocument read without error, walked again for what it does not
// keep: each object's keys as written (of a key given twice it keeps the last) and the text of
// each number (it keeps the nearest double: 1e-400 as 0). Paths name a value by its keys, joined
// with dots ("motors.1.speed").
class JsonWalk {
public:
    explicit JsonWalk(QByteArrayView text) : m_text(text) { value(QString()); }

    QString duplicate;                   // the first key given twice in its object, or empty
    std::map<QString, QString> numbers;  // each number's text, by its path

private:
    // The byte at the walk's place, or kEnd past the text (a NUL byte is no end).
    static constexpr int kEnd = -1;
    int at() const;
    void space();
    void value(const QString& path);
    void object(const QString& path);
    void array(const QString& path);
    // A string with its escapes undone: "\u0061" is the key "a".
    QString string();

    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// Where the document that starts at `begin` ends: after the bracket that closes its first one,
// or at the end of the text when it opens none or never closes it (the parser then names the
// fault).
qsizetype documentEnd(const QByteArray& text, qsizetype begin);

}  // namespace Ctl
