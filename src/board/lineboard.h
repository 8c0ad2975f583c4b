// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include "board/boardbus.h"

// The virtual board on any sequential device that carries the line: it reads the frames as
// they come and writes its answers back. On every system, also where there are no
// pseudo-terminals.
class LineBoard : public BoardBus {
    Q_OBJECT
public:
    explicit LineBoard(QIODevice& line, BoardOptions options = {}, QObject* parent = nullptr);

    // Opens the line unless it is open, and starts serving; on failure says why in `error`.
    bool start(QString* error);

protected:
    void toHost(const QByteArray& bytes) override;

private:
    void readLine();

    QIODevice& m_line;
};
