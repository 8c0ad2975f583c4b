// SPDX-License-Identifier: MIT
#include "protocol/jsonwalk.h"

#include <QStringList>
#include <cstring>

namespace Ctl {

int JsonWalk::at() const {
    // The byte is read as unsigned, so 0xFF in the text comes back as 255 and can't be taken for
    // kEnd, which is -1.
    return m_pos < m_text.size() ? quint8(m_text[m_pos]) : kEnd;
}

void JsonWalk::space() {
    while (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r') {
        ++m_pos;
    }
}

void JsonWalk::value(const QString& path) {
    space();
    switch (at()) {
        case '{':
            object(path);
            break;
        case '[':
            array(path);
            break;
        case '"':
            string();
            break;
        default: {
            // A number, or true, false or null.
            const auto letter = [](int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
            const qsizetype begin = m_pos;
            while (letter(at()) || (at() >= '0' && at() <= '9') || at() == '-' || at() == '+' ||
                   at() == '.') {
                ++m_pos;
            }
            const QByteArrayView token = m_text.sliced(begin, m_pos - begin);
            // A token that starts with a letter is true, false or null and leaves no entry; -1.5e3
            // starts with a sign and is kept as written.
            if (!token.isEmpty() && !letter(token[0])) {
                numbers[path] = QString::fromLatin1(token);
            }
        }
    }
    space();
}

void JsonWalk::object(const QString& path) {
    ++m_pos;
    QStringList keys;
    space();
    while (at() == '"') {
        const QString key = string();
        const QString inner = path.isEmpty() ? key : path + u'.' + key;
        if (keys.contains(key) && duplicate.isEmpty()) {
            duplicate = inner;
        }
        keys << key;
        space();
        ++m_pos;  // ':'
        value(inner);
        // value() has already skipped the space after the value, so a comma or the closing brace
        // stands here.
        if (at() == ',') {
            ++m_pos;
            space();
        }
    }
    ++m_pos;  // '}'
}

void JsonWalk::array(const QString& path) {
    ++m_pos;
    space();
    for (int index = 0; at() != ']' && at() != kEnd; ++index) {
        // An element's path is the array's path and its index: the second element of "a" is
        // "a[1]".
        value(QStringLiteral("%1[%2]").arg(path).arg(index));
        if (at() == ',') {
            ++m_pos;
        }
    }
    ++m_pos;  // ']'
}

QString JsonWalk::string() {
    ++m_pos;
    QString text;
    qsizetype run = m_pos;
    // Bytes between escapes are decoded as one run, so a UTF-8 character of several bytes isn't
    // cut apart.
    const auto flush = [&] { text += QString::fromUtf8(m_text.sliced(run, m_pos - run)); };
    while (at() != '"' && at() != kEnd) {
        if (at() != '\\') {
            ++m_pos;
            continue;
        }
        flush();
        const char escape = m_pos + 1 < m_text.size() ? m_text[m_pos + 1] : '\0';
        // Both the backslash and the character after it are passed, so an escaped quote doesn't
        // end the string.
        m_pos += 2;
        static const char kFrom[] = "bfnrt";
        static const char kTo[] = "\b\f\n\r\t";
        if (escape == 'u') {
            // Four hex digits make one UTF-16 unit; a surrogate pair written as two escapes joins
            // up in `text`.
            text += QChar(QByteArray(m_text.sliced(m_pos, 4).data(), 4).toUShort(nullptr, 16));
            m_pos += 4;
        } else if (const char* plain = std::strchr(kFrom, escape); plain && escape) {
            text += QChar::fromLatin1(kTo[plain - kFrom]);
        } else {
            text += QChar::fromLatin1(escape);  // '"', '\\', '/'
        }
        run = m_pos;
    }
    flush();
    ++m_pos;  // '"'
    return text;
}

// Where the document that starts at `begin` ends: after the bracket that closes its first one,
// or at the end of the text when it opens none or never closes it (the parser then names the
// fault).
qsizetype documentEnd(const QByteArray& text, qsizetype begin) {
    if (text[begin] != '{' && text[begin] != '[') {
        return text.size();
    }
    int depth = 0;
    bool inString = false;
    for (qsizetype i = begin; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // The escaped character is skipped, or \" would seem to close the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Both kinds of bracket share one count. For {"a":1}{"b":2} from 0, depth returns to 0
            // at index 6 and the result is 7.
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace Ctl
