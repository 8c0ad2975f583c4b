// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "protocol/paramset.h"
#include "send/setter.h"

class BoardTurns;
class Monitorfrm;
class QLabel;
class QPushButton;
class QTableWidget;

// The board's parameters of both motors as one readout gives them, with its device ID.
struct BoardValues {
    std::map<int, Ctl::Values> motors;
    int deviceId = 0;
};

// The board beside a parameter set: a row for each parameter of each motor the file holds,
// the file's value, the board's, the rows that differ marked; and a button that writes the
// file's values of those rows alone, then reads the board again.
class CompareDialog : public QDialog {
    Q_OBJECT
public:
    CompareDialog(const QString& path, QWidget* parent);

    // Shows the set beside the board's values.
    void showSets(const Ctl::ParamSet& set, const BoardValues& board);
    // The rows that differ, as "电机1 运行速度" each.
    QStringList differing() const;
    QTableWidget* table() const { return m_table; }

signals:
    void writeRequested();
    void readRequested();

private:
    QTableWidget* m_table;
    QLabel* m_summary;
    QPushButton* m_write;
};

// Parameter sets in the window, in the file format of kerv-ctl (params --json writes it,
// apply reads it), read and written by the same code: opened into the form's fields for the
// selected motor, saved from the board, compared with the board, written to it.
class ParamSetTools : public QObject {
    Q_OBJECT
public:
    ParamSetTools(Monitorfrm& window, BoardTurns& turns, QObject* parent = nullptr);

    // Puts the selected motor's values of the set in `path` into the form's fields; a value
    // out of range goes into its field as it stands in the file and is refused there as typed
    // text is. Nothing is sent. False when the file cannot be read as a set.
    bool openSet(const QString& path);
    // The set last opened, for 全部写入.
    bool hasOpenSet() const { return m_open.has_value(); }
    // Writes the set last opened to the board, both motors, then reads it back and says whether
    // the board holds it.
    void writeOpenSet();
    // Reads the board's parameters and writes them to `path` as a set.
    void saveSet(const QString& path);
    // Reads the board and shows it beside the set in `path`.
    void compareWith(const QString& path);
    CompareDialog* compareDialog() const { return m_compare; }

signals:
    // An operation takes the line to the board.
    void started();
    // Each operation's end: `error` empty when it did what it said.
    void finished(const QString& error);

private:
    std::optional<Ctl::ParamSet> readFile(const QString& path,
                                          std::vector<Ctl::RefusedValue>* refused = nullptr);
    void readBoard(std::function<void(const BoardValues&)> then);
    // Sends `setters` in turn, then reads the board back.
    void write(std::vector<Ctl::Setter> setters, std::function<void(const BoardValues&)> then);
    void writeDiffering();
    void fail(const QString& error);
    void tell(const QString& text);

    Monitorfrm& m_window;
    BoardTurns& m_turns;
    std::optional<Ctl::ParamSet> m_open;
    std::optional<Ctl::ParamSet> m_compared;
    std::optional<BoardValues> m_board;
    QPointer<CompareDialog> m_compare;
    // An operation is waiting for the board.
    bool m_busy = false;
};
