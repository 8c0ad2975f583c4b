// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "receive/record.h"

// The traffic record as a pcapng capture, which Wireshark and tshark read with the dissector
// the project ships: one packet per row, on a user link type, one interface per port.
//
// Little-endian pcapng. Each file opened (or appended to) starts a section: a Section Header
// Block with the program and its version (shb_userappl). Each port gets an Interface
// Description Block the first time a row names it: link type 147 (LINKTYPE_USER0), snaplen 0,
// if_name the port as the record names it, if_tsresol 6 (microseconds). Each row is an
// Enhanced Packet Block stamped in microseconds since the epoch (UTC), its direction in
// epb_flags (01 inbound, 10 outbound, 00 for the rows that are events of their own), its note
// as opt_comment. The packet's data is a pseudo-header, then the row's bytes:
//   byte 0      the pseudo-header's version (kPseudoHeaderVersion): a reader reads the packets
//               of the versions it knows and passes over the others
//   byte 1      the row's kind (CaptureKind): a reader passes over the kinds it does not know
//   byte 2      m, the length of the port's name (UTF-8, at most 255 bytes)
//   bytes 3...  the port's name, as the interface names it: a dissector pairs each answer with
//               a request of its own port, and Wireshark gives a Lua dissector no interface on
//               a first pass without a tree (tshark -2)
//   then, for an answer and a late answer only:
//   1 byte      n, the length of the request frame it answers (0 when it answers none)
//   n bytes     the request frame
// The captured length counts the bytes kept (a long skipped run keeps its first bytes, as the
// record does), the original length the row's bytes on the line. Every block is written whole
// with one write and flushed, so a capture cut short is read up to its last whole block.
namespace Receive {

namespace Pcapng {
inline constexpr quint32 kSectionHeader = 0x0A0D0D0A;
inline constexpr quint32 kInterfaceDescription = 0x00000001;
inline constexpr quint32 kSimplePacket = 0x00000003;
inline constexpr quint32 kEnhancedPacket = 0x00000006;
inline constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;
inline constexpr quint16 kMajorVersion = 1;
inline constexpr quint16 kMinorVersion = 0;
// The layout of the packets' pseudo-header (below).
inline constexpr quint8 kPseudoHeaderVersion = 1;

inline constexpr quint16 kOptEnd = 0;
inline constexpr quint16 kOptComment = 1;
inline constexpr quint16 kShbUserAppl = 4;
inline constexpr quint16 kIfName = 2;
inline constexpr quint16 kIfTsresol = 9;
inline constexpr quint16 kIfTsoffset = 14;
inline constexpr quint16 kEpbFlags = 2;

// LINKTYPE_USER0: no link type exists for a serial line; Wireshark's table of user link types
// (wtap_encap USER0) names the dissector for it.
inline constexpr quint16 kLinkType = 147;
inline constexpr quint8 kTsresolMicroseconds = 6;

// epb_flags bits 0-1.
inline constexpr quint32 kInbound = 0b01;
inline constexpr quint32 kOutbound = 0b10;
}  // namespace Pcapng

// The pseudo-header's first byte: what the packet is.
enum class CaptureKind : quint8 {
    Sent = 1,         // a frame sent (outbound)
    Answer = 2,       // an answer (inbound)
    Skipped = 3,      // bytes that are no answer (inbound)
    Dropped = 4,      // a partial answer dropped (inbound)
    WriteFailed = 5,  // a frame that could not be sent (outbound; the comment says why)
    Link = 6,         // a link event (no direction, no bytes; the comment says what)
    NoAnswer = 7,     // the frame of a request that got no answer (the comment: how long it had)
    LateAnswer = 8,   // an answer that came after its request had timed out (inbound)
    Doubtful = 9,     // a readout in doubt (inbound; the comment says why)
    Echo = 10,        // the adapter's echo of a frame sent (inbound)
};

CaptureKind captureKind(RecordRow::Kind kind);
std::optional<RecordRow::Kind> recordKind(quint8 code);
// The direction bits of epb_flags for a row of this kind.
quint32 captureDirection(RecordRow::Kind kind);

// The blocks of a capture, as the writer writes them.
QByteArray sectionHeaderBlock(const QString& application);
QByteArray interfaceBlock(const QString& port);
// The row at `usecs` (microseconds since the epoch), on interface `interface`, which names the
// row's port (RecordRow::port).
QByteArray packetBlock(const RecordRow& row, quint32 interface, qint64 usecs);
// When a row happened, in microseconds since the epoch.
qint64 rowMicroseconds(const RecordRow& row);
// The row's packet on the interface named `port`, as rowMicroseconds times it; before it
// that interface's block where `interfaces` (the section's interfaces so far, by name, each
// with its number) has none yet, which is then added there.
QByteArray rowBlocks(const RecordRow& row, const QString& port,
                     QHash<QString, quint32>& interfaces);

// A row read back from a capture: the record's row (its time to the millisecond in msecs, to
// the microsecond in usecs; its kind, bytes, length on the line, note, the request an answer
// answers, and its port) and the port, as its packet names it.
struct CapturedRow {
    RecordRow row;
    QString port;
};

struct CaptureContents {
    // The program that wrote the first section (shb_userappl), empty where none said.
    QString application;
    // Every packet read, in the file's order.
    QList<CapturedRow> rows;
    // Where the file is broken: the offset of the first byte not read, and why in words.
    // The rows before it are read.
    std::optional<qint64> brokenAt;
    QString reason;
    // The file ends inside the block at brokenAt, as a write cut short leaves it: no more
    // than one block that this writer could have written is missing.
    bool cutShort = false;

    bool ok() const { return !brokenAt; }
};

// Reads a capture that the writer (or a tool that keeps its blocks, such as editcap) made.
// Blocks of other types, packets of another pseudo-header version and packets of an unknown
// kind are passed over; an interface of another link type or a block cut short ends the
// reading there.
CaptureContents readCapture(QByteArrayView data);
// The same from a file; a file that cannot be read is broken at 0.
CaptureContents readCaptureFile(const QString& path);

// True for a path that names a capture (the suffix .pcapng, in any case): the programs write
// their trace and the saved record as a capture there, as text elsewhere.
bool isCapturePath(const QString& path);

// Writes a capture of the record's rows as they are taken: the section header once opened,
// an interface block for each port the first time a row names it, and a packet for each row,
// each written whole and flushed at once. The first write that fails ends the capture: the
// file keeps the whole blocks written before, failed() says why once.
class CaptureFile : public RecordSink {
    Q_OBJECT
public:
    // Opens `path` to append a section to (a new file, or a capture already there: a file of
    // anything else is refused, as it would stop being read as either, and a capture whose
    // last block was cut short is first cut back to its last whole block); false with the
    // reason, in the operator's words, when it cannot. `application` names the program and
    // its version.
    bool open(const QString& path, const QString& application, QString* error);
    // A row on `port` (the row's own port when empty); false once the capture has failed.
    bool write(const RecordRow& row, const QString& port = {}) override;

private:
    QHash<QString, quint32> m_interfaces;
};

// Every row of `record` shown so far, each on its own port, as a capture file at `path`,
// saved as saveRecordText saves: the file there is replaced only once every byte is written.
// The reason when it could not be.
std::optional<QString> saveCapture(const QString& path, const QString& application,
                                   const TrafficRecord& record);

}  // namespace Receive
