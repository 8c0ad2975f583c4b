// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, in arbitrary pieces and with time passing between them, to the
// virtual board's frame reader, then a valid frame after them. Checks that every answer is
// well formed (7 bytes, or 67 for a readout, beginning FF EF) and that the valid frame is
// answered whatever came before it.
//
// Input: byte 0 seeds the piece sizes and the time between pieces; the rest is the line.

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "board/virtualboard.h"
#include "fuzzcheck.h"

namespace {

QByteArray frame(quint8 address, quint8 channel, quint8 code) {
    QByteArray bytes = QByteArray::fromHex("ffaa");
    bytes.append(char(address));
    bytes.append(char(channel));
    bytes.append(char(code));
    bytes.append(4, '\0');
    unsigned sum = 0;
    for (const char byte : bytes) {
        sum += quint8(byte);
    }
    bytes.append(char(sum & 0xFF));
    return bytes;
}

bool validFrame(const QByteArray& bytes) {
    unsigned sum = 0;
    for (int i = 0; i < VirtualBoard::kFrameSize - 1; ++i) {
        sum += quint8(bytes[i]);
    }
    return quint8(sum & 0xFF) == quint8(bytes[VirtualBoard::kFrameSize - 1]);
}

void checkAnswer(const QByteArray& answer) {
    CHECK(answer.size() == VirtualBoard::kAnswerSize || answer.size() == VirtualBoard::kReadoutSize,
          "answer of %lld bytes", qint64(answer.size()));
    CHECK(quint8(answer[0]) == 0xFF && quint8(answer[1]) == 0xEF, "answer without header: %s",
          answer.toHex(' ').constData());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    unsigned seed = data[0] | 1u;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };

    VirtualBoard board;
    std::vector<QByteArray> answers;
    QObject::connect(&board, &VirtualBoard::answerReady, [&answers](const QByteArray& answer) {
        checkAnswer(answer);
        answers.push_back(answer);
    });

    size_t pos = 1;
    while (pos < size) {
        const size_t piece = std::min<size_t>(1 + next() % 32, size - pos);
        board.feed(QByteArray(reinterpret_cast<const char*>(data + pos), qsizetype(piece)));
        pos += piece;
        board.advance(next() % 50);
    }

    // A frame begun in the garbage can only be completed by the bytes after it; nine bytes
    // without a header byte finish any such frame before the valid ones come.
    board.feed(QByteArray(9, '\0'));
    const size_t before = answers.size();
    board.feed(frame(VirtualBoard::kReadIdMarker, 0x00, 0x00));
    CHECK(answers.size() == before + 1, "the read-ID frame after the garbage got %zu answers",
          answers.size() - before);
    const QByteArray expected =
        QByteArray::fromHex("ffefbe") + char(board.deviceId()) + QByteArray(3, '\0');
    CHECK(answers.back() == expected, "read-ID answered %s", answers.back().toHex(' ').constData());

    // A frame cut short and followed at once by a whole one: the reader must find the
    // whole frame, unless some header in the cut one begins ten bytes that are a valid frame.
    QByteArray cut = QByteArray::fromHex("ffaa");
    for (unsigned n = next() % 8; n > 0; --n) {
        cut.append(char(next() & 0xFF));
    }
    const QByteArray readId = frame(VirtualBoard::kReadIdMarker, 0x00, 0x00);
    const QByteArray line = cut + readId;
    bool ambiguous = false;
    for (qsizetype p = 0; p + 1 < cut.size(); ++p) {
        ambiguous = ambiguous || (quint8(line[p]) == 0xFF && quint8(line[p + 1]) == 0xAA &&
                                  validFrame(line.mid(p, VirtualBoard::kFrameSize)));
    }
    const size_t beforeCut = answers.size();
    for (qsizetype p = 0; p < line.size();) {
        const qsizetype piece = 1 + next() % 3;
        board.feed(line.mid(p, piece));
        p += piece;
    }
    if (!ambiguous) {
        CHECK(answers.size() == beforeCut + 1 && answers.back() == expected,
              "the read-ID frame after the cut frame %s was not answered",
              cut.toHex(' ').constData());
    }
    board.feed(QByteArray(9, '\0'));

    // And a motor command to the address the board has now, in single bytes; an ID equal to
    // one of the two markers makes every frame to it a device-ID frame.
    if (board.deviceId() == VirtualBoard::kSetIdMarker ||
        board.deviceId() == VirtualBoard::kReadIdMarker) {
        return 0;
    }
    const QByteArray readArrived = frame(board.deviceId(), 0x03, 0x02);
    const size_t beforeArrived = answers.size();
    for (const char byte : readArrived) {
        board.feed(QByteArray(1, byte));
    }
    CHECK(answers.size() == beforeArrived + 1,
          "the read-arrived frame after the garbage was not answered");
    CHECK(answers.back().left(5) ==
              QByteArray::fromHex("ffef") + char(board.deviceId()) + QByteArray::fromHex("0302"),
          "read-arrived answered %s", answers.back().toHex(' ').constData());
    return 0;
}
