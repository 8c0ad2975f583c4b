// SPDX-License-Identifier: MIT
#include "receive/capture.h"

#include <algorithm>
#include <limits>

#include "link/systemerror.h"
#include "receive/files.h"

namespace Receive {

namespace {

using Kind = RecordRow::Kind;

// Low byte first whatever the host's byte order: 0x1234 goes out as 34 12. The writer's sections
// are therefore little-endian on any machine.
void put16(QByteArray& out, quint16 value) {
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

// The low half goes first, so 0x12345678 becomes 78 56 34 12.
void put32(QByteArray& out, quint32 value) {
    put16(out, quint16(value & 0xFFFF));
    put16(out, quint16(value >> 16));
}

// Fills up to a multiple of four counted from the start of `out`. For a block's body that is also
// the alignment in the block, because the type and length that block() puts before it take eight
// bytes.
void pad(QByteArray& out) {
    while (out.size() % 4 != 0) {
        out.append('\0');
    }
}

// At most `limit` bytes of UTF-8 text, cut between characters.
QByteArrayView firstBytes(QByteArrayView value, qsizetype limit) {
    if (value.size() <= limit) {
        return value;
    }
    qsizetype cut = limit;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until the first byte
    // left out starts one. With two 3-byte characters and a limit of 4, value[4] is a continuation
    // and value[3] a start: the cut is 3 and one whole character stays.
    while (cut > 0 && (quint8(value[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return value.first(cut);
}

// Appends one option: code, length, value, zero padding. The length counts the value without its
// padding, which readOptions works out again: a one-byte value has length 1 and takes eight bytes
// in all. `out` must be at a multiple of four on entry.
void option(QByteArray& out, quint16 code, QByteArrayView value) {
    // An option's length is 16 bits: a longer text keeps what fits.
    value = firstBytes(value, 0xFFFF);
    put16(out, code);
    put16(out, quint16(value.size()));
    out.append(value.data(), value.size());
    pad(out);
}

// Closes an option list; readOptions stops here and ignores what is left of the block.
void endOfOptions(QByteArray& out) {
    put16(out, Pcapng::kOptEnd);
    put16(out, 0);
}

// A whole block: its type, its total length before and after the body.
QByteArray block(quint32 type, const QByteArray& body) {
    QByteArray out;
    // The 12 bytes are the type and the two copies of the length, so a 20-byte body gives 32. The
    // body must already be padded to a multiple of four, as readCapture refuses a total that is
    // not one.
    const quint32 total = quint32(12 + body.size());
    put32(out, type);
    put32(out, total);
    out.append(body);
    put32(out, total);
    return out;
}

// The kinds whose pseudo-header also carries the request frame. pseudoHeader and readCapture both
// decide by this, so a change here alters the layout for writer and reader together, and rows of
// that kind in existing files would be read wrongly.
bool answersRequest(Kind kind) {
    return kind == Kind::Answer || kind == Kind::LateAnswer;
}

// The pseudo-header of a row's packet.
QByteArray pseudoHeader(const RecordRow& row) {
    // Version, kind, name length, name, then for an answer the request's length and the request.
    // An answer on "COM3" to a 10-byte request gets 1 + 1 + 1 + 4 + 1 + 10 = 18 bytes. readCapture
    // walks the same order, and the row's own bytes follow without a length of their own.
    QByteArray header;
    header.append(char(Pcapng::kPseudoHeaderVersion));
    header.append(char(captureKind(row.kind)));
    const QByteArray port = row.port.toUtf8();
    const QByteArrayView name = firstBytes(port, 0xFF);
    header.append(char(name.size()));
    header.append(name.data(), name.size());
    if (answersRequest(row.kind)) {
        // The length is a single byte, so a longer request keeps its first 255 bytes.
        const QByteArray request = row.request.left(255);
        header.append(char(request.size()));
        header.append(request);
    }
    return header;
}

// Reads a little- or big-endian section's numbers, never beyond the data's end.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    // The range check for the readers below, which make none themselves: call it, or compare with
    // a block's end that it has covered, before reading. The sum is in 64 bits, so a 32-bit length
    // from the file cannot wrap it.
    bool has(qint64 at, qint64 count) const {
        return at >= 0 && count >= 0 && at + count <= m_data.size();
    }
    quint16 u16(qint64 at) const {
        // Through quint8 first: a plain char may be signed, and a byte above 0x7F would then
        // spread its sign into the upper bits.
        const quint16 a = quint8(m_data[at]);
        const quint16 b = quint8(m_data[at + 1]);
        return m_bigEndian ? quint16((a << 8) | b) : quint16(a | (b << 8));
    }
    quint32 u32(qint64 at) const {
        const quint32 a = u16(at);
        const quint32 b = u16(at + 2);
        // u16 has already ordered the bytes within the halves; here the halves are ordered. The
        // bytes 01 02 03 04 give 0x04030201 in a little-endian section and 0x01020304 in a
        // big-endian one.
        return m_bigEndian ? (a << 16) | b : a | (b << 16);
    }
    QByteArrayView bytes(qint64 at, qint64 count) const { return m_data.sliced(at, count); }
    qint64 size() const { return m_data.size(); }
    void setBigEndian(bool big) { m_bigEndian = big; }

private:
    QByteArrayView m_data;
    bool m_bigEndian = false;
};

// What readCapture keeps of an interface description to turn its packets' ticks into time. Its
// place in the list is the number that packets refer to it by.
struct Interface {
    quint16 linkType = 0;
    // Ticks per second and the offset of if_tsoffset.
    quint64 ticksPerSecond = 1'000'000;
    qint64 offsetSeconds = 0;
};

// What readOptions collects from one block. A tsresol of -1 means that the option was absent,
// since 0 is a valid resolution of one tick per second.
struct Options {
    QList<QByteArray> comments;
    QByteArray appl;      // shb_userappl
    int tsresol = -1;     // if_tsresol
    qint64 tsoffset = 0;  // if_tsoffset
};

// Reads the options of a block of `type` between `at` and `end`; false where one runs past
// the block.
bool readOptions(const Reader& reader, quint32 type, qint64 at, qint64 end, Options& options) {
    // Fewer than four bytes cannot hold an option's code and length, so the loop ends there. A
    // list without an end marker is accepted as well.
    while (at + 4 <= end) {
        const quint16 code = reader.u16(at);
        const quint16 length = reader.u16(at + 2);
        at += 4;
        if (code == Pcapng::kOptEnd) {
            return true;
        }
        // Checked before the value is touched. This bound, together with the caller's check that
        // the block lies within the data, keeps the reads below in range.
        if (at + length > end) {
            return false;
        }
        const QByteArrayView value = reader.bytes(at, length);
        if (code == Pcapng::kOptComment) {
            options.comments << value.toByteArray();
        } else if (type == Pcapng::kSectionHeader && code == Pcapng::kShbUserAppl) {
            options.appl = value.toByteArray();
        } else if (type == Pcapng::kInterfaceDescription && code == Pcapng::kIfTsresol &&
                   length >= 1) {
            options.tsresol = quint8(value[0]);
        } else if (type == Pcapng::kInterfaceDescription && code == Pcapng::kIfTsoffset &&
                   length == 8) {
            options.tsoffset = qint64(quint64(reader.u32(at)) | quint64(reader.u32(at + 4)) << 32);
        }
        // Values are padded to four bytes, so a length of 5 moves on by 8.
        at += (length + 3) & ~3;
    }
    return true;
}

// The top bit selects a power of two, otherwise the value is a power of ten: 6 gives 1'000'000, 9
// gives 1'000'000'000 and 0x8A gives 1024. A result of 0 means the resolution cannot be used;
// readCapture refuses such an interface, which also keeps toMicroseconds from dividing by zero.
quint64 ticksPerSecond(int tsresol) {
    if (tsresol < 0) {
        return 1'000'000;
    }
    const int exponent = tsresol & 0x7F;
    // A second's ticks must fit in 64 bits.
    if ((tsresol & 0x80) != 0) {
        return exponent >= 63 ? 0 : quint64(1) << exponent;
    }
    if (exponent > 18) {
        return 0;
    }
    quint64 ticks = 1;
    for (int i = 0; i < exponent; ++i) {
        ticks *= 10;
    }
    return ticks;
}

// Microseconds since the epoch; nothing for a time before it or beyond what 64 bits hold.
std::optional<qint64> toMicroseconds(quint64 ticks, const Interface& interface) {
    // One second less than the quotient, so that adding the microseconds of the last second cannot
    // overflow the result.
    constexpr qint64 kMaxSeconds = std::numeric_limits<qint64>::max() / 1'000'000 - 1;
    const quint64 perSecond = interface.ticksPerSecond;
    const quint64 rest = ticks % perSecond;
    // Both terms are bounded before they are added, so the sum itself cannot overflow; the sum is
    // then checked again, as a negative offset may take it below zero.
    if (ticks / perSecond > quint64(kMaxSeconds) || interface.offsetSeconds > kMaxSeconds ||
        interface.offsetSeconds < -kMaxSeconds) {
        return std::nullopt;
    }
    const qint64 seconds = qint64(ticks / perSecond) + interface.offsetSeconds;
    if (seconds < 0 || seconds > kMaxSeconds) {
        return std::nullopt;
    }
    const qint64 micro = perSecond >= 1'000'000 ? qint64(rest / (perSecond / 1'000'000))
                                                : qint64(rest * 1'000'000 / perSecond);
    return seconds * 1'000'000 + micro;
}

// Longer than any block the writer makes (a packet or an interface holds at most one option
// of 64 KiB): a file that ends inside a block that says it is longer is broken, not cut.
constexpr qint64 kLongestBlock = 128 * 1024;

QString brokenText(const QString& what) {
    return QStringLiteral("不是完整的 pcapng 抓包文件：%1").arg(what);
}

}  // namespace

// The number a kind has in the file. recordKind is its inverse, and a new kind needs a case in
// both, or its rows would not come back as they were written. There is no default case, so a
// compiler that warns about unhandled enumerators points here.
CaptureKind captureKind(Kind kind) {
    switch (kind) {
        case Kind::Sent:
            return CaptureKind::Sent;
        case Kind::Answer:
            return CaptureKind::Answer;
        case Kind::Skipped:
            return CaptureKind::Skipped;
        case Kind::Dropped:
            return CaptureKind::Dropped;
        case Kind::WriteFailed:
            return CaptureKind::WriteFailed;
        case Kind::Link:
            return CaptureKind::Link;
        case Kind::NoAnswer:
            return CaptureKind::NoAnswer;
        case Kind::LateAnswer:
            return CaptureKind::LateAnswer;
        case Kind::Doubtful:
            return CaptureKind::Doubtful;
        case Kind::Echo:
            return CaptureKind::Echo;
    }
    return CaptureKind::Link;
}

// The code comes from a file and may match no enumerator; the empty result lets readCapture pass
// over that packet instead of refusing the file.
std::optional<Kind> recordKind(quint8 code) {
    switch (CaptureKind(code)) {
        case CaptureKind::Sent:
            return Kind::Sent;
        case CaptureKind::Answer:
            return Kind::Answer;
        case CaptureKind::Skipped:
            return Kind::Skipped;
        case CaptureKind::Dropped:
            return Kind::Dropped;
        case CaptureKind::WriteFailed:
            return Kind::WriteFailed;
        case CaptureKind::Link:
            return Kind::Link;
        case CaptureKind::NoAnswer:
            return Kind::NoAnswer;
        case CaptureKind::LateAnswer:
            return Kind::LateAnswer;
        case CaptureKind::Doubtful:
            return Kind::Doubtful;
        case CaptureKind::Echo:
            return Kind::Echo;
    }
    return std::nullopt;
}

// The value of the packet's flags option. A link event or a missing answer is not itself traffic
// in either direction, so its flags stay 0.
quint32 captureDirection(Kind kind) {
    switch (kind) {
        case Kind::Sent:
        case Kind::WriteFailed:
            return Pcapng::kOutbound;
        case Kind::Answer:
        case Kind::Skipped:
        case Kind::Dropped:
        case Kind::LateAnswer:
        case Kind::Doubtful:
        case Kind::Echo:
            return Pcapng::kInbound;
        case Kind::Link:
        case Kind::NoAnswer:
            break;
    }
    return 0;
}

QByteArray sectionHeaderBlock(const QString& application) {
    QByteArray body;
    put32(body, Pcapng::kByteOrderMagic);
    put16(body, Pcapng::kMajorVersion);
    put16(body, Pcapng::kMinorVersion);
    // The section's length is not known while it is written.
    put32(body, 0xFFFFFFFF);
    // The second half of a 64-bit field: all bits set means that the length is unspecified. With
    // the magic and the version this makes the 16 fixed bytes after which readCapture looks for
    // options.
    put32(body, 0xFFFFFFFF);
    option(body, Pcapng::kShbUserAppl, application.toUtf8());
    endOfOptions(body);
    return block(Pcapng::kSectionHeader, body);
}

QByteArray interfaceBlock(const QString& port) {
    QByteArray body;
    put16(body, Pcapng::kLinkType);
    // A reserved field, which the format wants as zero.
    put16(body, 0);
    put32(body, 0);  // snaplen: no limit
    if (!port.isEmpty()) {
        option(body, Pcapng::kIfName, port.toUtf8());
    }
    // Stated explicitly so that a tick is a microsecond, the unit in which packetBlock writes its
    // times.
    const char resolution = char(Pcapng::kTsresolMicroseconds);
    option(body, Pcapng::kIfTsresol, QByteArrayView(&resolution, 1));
    endOfOptions(body);
    return block(Pcapng::kInterfaceDescription, body);
}

// A row with no microsecond time falls back to its milliseconds: usecs 0 and msecs 1500 give
// 1'500'000.
qint64 rowMicroseconds(const RecordRow& row) {
    return row.usecs != 0 ? row.usecs : row.msecs * 1000;
}

QByteArray packetBlock(const RecordRow& row, quint32 interface, qint64 usecs) {
    const QByteArray header = pseudoHeader(row);
    // The row may have been longer on the line than the bytes it kept. Taking the larger keeps the
    // original length from falling below the captured one.
    const qsizetype onLine = std::max(row.length, row.bytes.size());
    QByteArray body;
    put32(body, interface);
    // The high half of the time comes first, although the bytes within each half are
    // little-endian.
    put32(body, quint32(quint64(usecs) >> 32));
    put32(body, quint32(quint64(usecs) & 0xFFFFFFFF));
    // Captured and original length both count the pseudo-header. With a header of 8, 40 bytes kept
    // and a length of 100 they are 48 and 108, and readCapture takes the 8 off again to get 100
    // back.
    put32(body, quint32(header.size() + row.bytes.size()));
    put32(body, quint32(header.size() + onLine));
    body.append(header);
    body.append(row.bytes);
    pad(body);
    QByteArray flags;
    put32(flags, captureDirection(row.kind));
    option(body, Pcapng::kEpbFlags, flags);
    if (!row.note.isEmpty()) {
        option(body, Pcapng::kOptComment, row.note.toUtf8());
    }
    endOfOptions(body);
    return block(Pcapng::kEnhancedPacket, body);
}

// Returns a row's packet, preceded by an interface block when `port` is new to `interfaces`. The
// map must belong to the section being written: it starts empty with the section header and must
// not be shared between files.
QByteArray rowBlocks(const RecordRow& row, const QString& port,
                     QHash<QString, quint32>& interfaces) {
    QByteArray bytes;
    auto found = interfaces.constFind(port);
    if (found == interfaces.constEnd()) {
        bytes = interfaceBlock(port);
        // The size is taken before the insertion, so the first port gets 0, the next 1, matching
        // the order in which the interface blocks stand in the section.
        found = interfaces.insert(port, quint32(interfaces.size()));
    }
    if (row.port == port) {
        return bytes + packetBlock(row, *found, rowMicroseconds(row));
    }
    // The row is copied under the given name so that the pseudo-header, which readCapture takes
    // the port from, agrees with the interface.
    RecordRow named = row;
    named.port = port;
    return bytes + packetBlock(named, *found, rowMicroseconds(row));
}

// Walks the data block by block and stops at the first one it cannot accept. The rows read until
// then stay in the result beside the offset and the reason, so a damaged file still yields its
// beginning.
CaptureContents readCapture(QByteArrayView data) {
    CaptureContents contents;
    Reader reader(data);
    QList<Interface> interfaces;
    bool section = false;
    qint64 at = 0;
    const auto broken = [&](qint64 offset, const QString& what) {
        contents.brokenAt = offset;
        contents.reason = brokenText(QStringLiteral("第 %1 字节处%2").arg(offset).arg(what));
        return contents;
    };
    // An end inside a block is marked apart from other damage: CaptureFile::open repairs it by
    // cutting the file at this offset, but refuses the rest.
    const auto cut = [&](qint64 offset) {
        contents.cutShort = true;
        return broken(offset, QStringLiteral("的块不完整（文件到此截断）"));
    };
    while (at < reader.size()) {
        // Twelve bytes are the smallest block, and they also cover the type and the magic read by
        // hand below.
        if (!reader.has(at, 12)) {
            return cut(at);
        }
        // Read without the Reader, whose byte order may still be that of the previous section. The
        // section header's type is the same bytes in either direction, so it is recognised before
        // the order is known.
        const quint32 rawType = quint32(quint8(data[at])) | quint32(quint8(data[at + 1])) << 8 |
                                quint32(quint8(data[at + 2])) << 16 |
                                quint32(quint8(data[at + 3])) << 24;
        if (rawType == Pcapng::kSectionHeader) {
            const quint32 magic =
                quint32(quint8(data[at + 8])) | quint32(quint8(data[at + 9])) << 8 |
                quint32(quint8(data[at + 10])) << 16 | quint32(quint8(data[at + 11])) << 24;
            if (magic == Pcapng::kByteOrderMagic) {
                reader.setBigEndian(false);
            } else if (magic == 0x4D3C2B1A) {
                reader.setBigEndian(true);
            } else {
                return broken(at, QStringLiteral("的节头没有字节序标记"));
            }
            section = true;
            // Interface numbers start again at 0 in each section, so a file appended to several
            // times resolves its packets against the right list.
            interfaces.clear();
        } else if (!section) {
            return broken(at, QStringLiteral("没有节头（不是 pcapng 文件）"));
        }
        const quint32 type = reader.u32(at);
        const quint32 total = reader.u32(at + 4);
        if (total < 12 || total % 4 != 0) {
            return broken(at, QStringLiteral("的块长度 %1 无效").arg(total));
        }
        if (!reader.has(at, total)) {
            if (total <= kLongestBlock) {
                return cut(at);
            }
            return broken(at, QStringLiteral("的块长度 %1 超出了文件").arg(total));
        }
        // The length repeated at the block's end must agree with the first, which catches a wrong
        // length before the walk jumps by it.
        if (reader.u32(at + total - 4) != total) {
            return broken(at, QStringLiteral("的块首尾长度不一致"));
        }
        // The body lies between the eight bytes of type and length and the closing length; `end`
        // is where the closing length starts.
        const qint64 body = at + 8;
        const qint64 end = at + total - 4;
        Options options;
        if (type == Pcapng::kSectionHeader) {
            if (end - body < 16 || reader.u16(body + 4) != Pcapng::kMajorVersion) {
                return broken(at, QStringLiteral("的节头版本不是 1"));
            }
            if (!readOptions(reader, type, body + 16, end, options)) {
                return broken(at, QStringLiteral("的选项越出了块"));
            }
            // The first section that names an application decides; sections appended later do not
            // replace it.
            if (contents.application.isEmpty()) {
                contents.application = QString::fromUtf8(options.appl);
            }
        } else if (type == Pcapng::kInterfaceDescription) {
            if (end - body < 8 || !readOptions(reader, type, body + 8, end, options)) {
                return broken(at, QStringLiteral("的接口描述不完整"));
            }
            Interface interface;
            interface.linkType = reader.u16(body);
            if (interface.linkType != Pcapng::kLinkType) {
                return broken(at, QStringLiteral("的接口链路类型是 %1，不是 %2")
                                      .arg(interface.linkType)
                                      .arg(Pcapng::kLinkType));
            }
            interface.ticksPerSecond = ticksPerSecond(options.tsresol);
            interface.offsetSeconds = options.tsoffset;
            if (interface.ticksPerSecond == 0) {
                return broken(at, QStringLiteral("的时间戳精度无效"));
            }
            interfaces << interface;
        } else if (type == Pcapng::kEnhancedPacket) {
            if (end - body < 20) {
                return broken(at, QStringLiteral("的数据包不完整"));
            }
            const quint32 id = reader.u32(body);
            // An interface must be described before the packets that use it, within the same
            // section.
            if (id >= quint32(interfaces.size())) {
                return broken(at, QStringLiteral("的数据包指向不存在的接口 %1").arg(id));
            }
            const quint64 ticks = quint64(reader.u32(body + 4)) << 32 | reader.u32(body + 8);
            const quint32 captured = reader.u32(body + 12);
            const quint32 original = reader.u32(body + 16);
            const qint64 data0 = body + 20;
            // Rounded up in 64 bits, since a length near 2^32 would wrap to a small number in 32.
            // A captured length of 25 gives 28, where the options begin.
            const qint64 padded = (qint64(captured) + 3) & ~qint64(3);
            if (captured > quint32(end - data0) || padded > end - data0 ||
                !readOptions(reader, type, data0 + padded, end, options)) {
                return broken(at, QStringLiteral("的数据包长度越出了块"));
            }
            const QByteArrayView packet = reader.bytes(data0, captured);
            if (packet.size() < 2) {
                return broken(at, QStringLiteral("的数据包没有版本和类型字节"));
            }
            // A packet of a layout or a kind this reader does not know: the next may be one.
            const std::optional<Kind> kind = recordKind(quint8(packet[1]));
            if (quint8(packet[0]) != Pcapng::kPseudoHeaderVersion || !kind) {
                at += total;
                continue;
            }
            CapturedRow captured_row;
            RecordRow& row = captured_row.row;
            row.kind = *kind;
            // -1 stands for a missing length byte, as distinct from 0, which is an empty port
            // name.
            const qsizetype m = packet.size() >= 3 ? quint8(packet[2]) : -1;
            if (m < 0 || packet.size() < 3 + m) {
                return broken(at, QStringLiteral("的数据包缺少串口名"));
            }
            row.port = QString::fromUtf8(packet.sliced(3, m));
            qsizetype header = 3 + m;
            if (answersRequest(*kind)) {
                const qsizetype n = packet.size() > header ? quint8(packet[header]) : -1;
                if (n < 0 || packet.size() < header + 1 + n) {
                    return broken(at, QStringLiteral("的应答缺少请求帧"));
                }
                row.request = packet.sliced(header + 1, n).toByteArray();
                header += 1 + n;
            }
            row.bytes = packet.sliced(header).toByteArray();
            // An unanswered request is stored as the packet's own bytes, without a request field
            // in the pseudo-header, so it is copied back from there.
            if (*kind == Kind::NoAnswer) {
                row.request = row.bytes;
            }
            // A day of bytes at 9600 baud is more than any row holds; a length beyond it is no
            // row's, and one near 2^32 could not be written again.
            constexpr qint64 kMaxOnLine = 960 * 86400;
            if (qint64(original) - header > kMaxOnLine) {
                return broken(at, QStringLiteral("的数据包原长度 %1 不可能").arg(original));
            }
            // At least the bytes at hand, even if the file states a smaller original length.
            row.length = qsizetype(std::max<qint64>(qint64(original) - header, row.bytes.size()));
            const std::optional<qint64> usecs = toMicroseconds(ticks, interfaces[int(id)]);
            if (!usecs) {
                return broken(at, QStringLiteral("的时间戳超出范围"));
            }
            row.usecs = *usecs;
            row.msecs = row.usecs / 1000;
            // The first comment is the row's note, as the dissector reads it.
            row.note = options.comments.isEmpty() ? QString()
                                                  : QString::fromUtf8(options.comments.first());
            captured_row.port = row.port;
            contents.rows << captured_row;
        }
        // Blocks of other types also end up here and are passed over by their length.
        at += total;
    }
    // Reached without a section only for empty data: in any other case the first block has either
    // set it or been refused.
    if (!section) {
        return broken(0, QStringLiteral("没有节头（空文件）"));
    }
    return contents;
}

CaptureContents readCaptureFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        CaptureContents contents;
        contents.brokenAt = 0;
        contents.reason = systemErrorText(file.errorString(), QStringLiteral("无法读取"));
        return contents;
    }
    return readCapture(file.readAll());
}

bool isCapturePath(const QString& path) {
    return path.endsWith(QLatin1String(".pcapng"), Qt::CaseInsensitive);
}

// Opens a capture and begins a new section in it, after the existing ones if the file has content.
// That content must first prove to be a capture that can be continued; the numbering of interfaces
// starts afresh with the section.
bool CaptureFile::open(const QString& path, const QString& application, QString* error) {
    m_interfaces.clear();
    if (!openFile(path, error)) {
        return false;
    }
    // A pipe or a device has no earlier content to read back, and a new or empty file needs no
    // check.
    if (!m_file.isSequential() && m_file.size() > 0) {
        QFile existing(path);
        QByteArray bytes;
        if (existing.open(QIODevice::ReadOnly)) {
            bytes = existing.readAll();
        }
        const auto refuse = [&](const QString& why) {
            *error = QStringLiteral("文件已存在，但%1：不能在它后面续写").arg(why);
            m_file.close();
            return false;
        };
        // This must come before readCapture. A text file of five bytes is too short for a block
        // and would count as cut short at 0, and the resize below would then empty it. A file that
        // could not be read back leaves `bytes` empty and is refused here too.
        if (!bytes.startsWith(QByteArrayView("\x0A\x0D\x0D\x0A", 4))) {
            return refuse(QStringLiteral("不是 pcapng 抓包文件"));
        }
        // A write cut short (a crash, a full disk) leaves part of a block at the end: what
        // follows it would not be read, so the file goes back to its last whole block first.
        const CaptureContents contents = readCapture(bytes);
        if (!contents.ok() && !contents.cutShort) {
            return refuse(contents.reason);
        }
        if (contents.cutShort && !m_file.resize(*contents.brokenAt)) {
            return refuse(systemErrorText(m_file.errorString(), QStringLiteral("无法截断")));
        }
    }
    if (!put(sectionHeaderBlock(application))) {
        *error = failure();
        return false;
    }
    return true;
}

// An empty `port` means the row's own. The member map remembers across calls which ports already
// have their interface block in this section.
bool CaptureFile::write(const RecordRow& row, const QString& port) {
    return m_file.isOpen() && put(rowBlocks(row, port.isEmpty() ? row.port : port, m_interfaces));
}

// Builds the whole record as a single section in memory, with its own port numbering, and hands it
// to saveFileBytes in one piece. An empty record still gives a readable file with just the section
// header.
std::optional<QString> saveCapture(const QString& path, const QString& application,
                                   const TrafficRecord& record) {
    QByteArray bytes = sectionHeaderBlock(application);
    QHash<QString, quint32> interfaces;
    for (int i = 0; i < record.rowCount(); ++i) {
        bytes += rowBlocks(record.row(i), record.row(i).port, interfaces);
    }
    return saveFileBytes(path, bytes);
}

}  // namespace Receive
